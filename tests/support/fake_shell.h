// A desktop shell for tests: windows that record every request in order and
// answer queries from what the test set up, global shortcuts that can be
// refused, and the tray theme, autostart and exit requests recorded.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/shell.h"

namespace app_lib::test {

class FakeWindow final : public app::ShellWindow {
  public:
    Status show() override {
        shown = true;
        return record("show");
    }
    Status hide() override {
        shown = false;
        return record("hide");
    }
    Result<bool> is_shown() override { return shown; }
    Result<bool> is_composited() override { return composited; }
    Status unminimize() override { return record("unminimize"); }
    Status set_focus() override { return record("focus"); }
    Status set_logical_size(double width, double height) override;
    Status set_physical_size(app::PixelSize size) override;
    Status set_position(app::ScreenPoint point) override;
    Result<app::ScreenPoint> outer_position() override;
    Result<app::PixelSize> outer_size() override;
    Status set_ignore_cursor_events(bool ignore) override;
    Result<std::vector<app::Monitor>> available_monitors() override;
    Result<std::optional<app::Monitor>> primary_monitor() override;
    Result<std::optional<app::Monitor>> current_monitor() override;
    Status emit(std::string_view event, const json::OrderedJson& payload) override;

    // "show", "hide", "size 1920x1080", "logical 340x460", "position 0,0",
    // "ignore_cursor false", "emit overlay-shown", ...
    std::vector<std::string> requests() const;
    void clear_requests();
    // The payload of the last event emitted to the window.
    json::OrderedJson last_payload() const;

    std::optional<app::ScreenPoint> position = app::ScreenPoint{0, 0};  // none: unreadable
    app::PixelSize frame{0, 0};                         // added to the set size in outer_size()
    std::optional<std::vector<app::Monitor>> monitors;  // none: the list cannot be read
    std::optional<app::Monitor> primary;
    std::optional<app::Monitor> current;
    bool shown = false;
    bool composited = true;

  private:
    Status record(std::string request);
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    json::OrderedJson last_payload_;
    app::PixelSize size_{800, 600};
};

class FakeShell final : public app::Shell {
  public:
    // Windows "main", "search" and "tray-popup".
    FakeShell();

    std::shared_ptr<app::ShellWindow> window(std::string_view label) override;
    std::optional<app::ScreenPoint> cursor_position() override { return cursor; }
    Status register_hotkey(const app::Shortcut& hotkey) override;
    Status unregister_hotkey(const app::Shortcut& hotkey) override;
    void apply_tray_theme(app::TrayTheme theme) override { themes.push_back(theme); }
    Status set_launch_at_startup(bool enabled) override;
    void exit(int code) override { exit_code = code; }

    FakeWindow& fake_window(const std::string& label) { return *windows.at(label); }
    void remove_window(const std::string& label) { windows.erase(label); }

    std::map<std::string, std::shared_ptr<FakeWindow>> windows;
    std::optional<app::ScreenPoint> cursor = app::ScreenPoint{0, 0};
    std::set<std::string> held_elsewhere;  // hotkey texts another program holds
    std::vector<std::string> registered;   // hotkey texts, in registration order
    std::vector<app::TrayTheme> themes;
    std::vector<bool> launch_requests;
    bool autostart_fails = false;
    std::optional<int> exit_code;
};

}  // namespace app_lib::test
