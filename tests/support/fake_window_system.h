// The desktop as tests script it: windows with positions and sizes, the
// monitors, the cursor and the window the system reports a window to be on;
// every request is recorded in order as one line ("size search 2x2").
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/hotkeys.h"
#include "shell/window_system.h"

namespace app_lib::test {

class FakeWindowSystem final : public shell::WindowSystem {
  public:
    struct FakeWindow {
        shell::Point position;
        shell::Size size;
        bool visible = false;
        bool ignores_mouse = false;
        int extra_width = 0;  // outer frame beyond the requested size
        int extra_height = 0;
    };

    bool has_window(std::string_view label) override;
    void show(std::string_view label) override;
    void hide(std::string_view label) override;
    bool is_shown(std::string_view label) override;
    bool composited() override;
    void unminimize(std::string_view label) override;
    void focus(std::string_view label) override;
    void set_size(std::string_view label, shell::Size size) override;
    void set_position(std::string_view label, shell::Point position) override;
    void set_ignore_mouse(std::string_view label, bool ignore) override;
    std::optional<shell::Point> outer_position(std::string_view label) override;
    std::optional<shell::Size> outer_size(std::string_view label) override;
    std::optional<std::vector<shell::Monitor>> monitors() override;
    std::optional<shell::Monitor> current_monitor(std::string_view label) override;
    std::optional<shell::Monitor> primary_monitor() override;
    std::optional<shell::Point> cursor_position() override;
    void emit_to(std::string_view label, std::string_view event,
                 const json::OrderedJson& payload) override;

    std::vector<std::string> requests() const;
    void clear_requests();
    FakeWindow window(std::string_view label) const;

    std::map<std::string, FakeWindow, std::less<>> windows{
        {"main", {}}, {"search", {}}, {"tray-popup", {}}};
    std::vector<shell::Monitor> monitor_list{{"Display 1", {0, 0}, {1920, 1080}, true, {}}};
    std::optional<shell::Point> cursor = shell::Point{10, 10};
    std::optional<std::size_t> reported_monitor;  // index into monitor_list
    bool compositor = true;

  private:
    void record(std::string line);
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

// Global shortcuts as tests script them: `taken` ones are refused.
class FakeHotkeys final : public shell::HotkeyFacility {
  public:
    Status register_shortcut(const app::Shortcut& shortcut) override;
    void unregister_shortcut(const app::Shortcut& shortcut) override;

    std::vector<app::Shortcut> taken;
    std::vector<app::Shortcut> registered;
    int attempts = 0;
};

}  // namespace app_lib::test
