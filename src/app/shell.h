// The desktop shell as the core drives it: windows by label ("main", "search",
// "tray-popup"), monitors and the cursor, global shortcuts, the tray icon's
// theme, launch at sign-in and the program's exit. The desktop program
// implements it over GTK (requests are carried out on the main thread, in the
// order given; queries wait for the answer); tests use a fake. Programs
// without windows have no shell.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/hotkey.h"
#include "lib/error.h"
#include "lib/json.h"

namespace app_lib::app {

// Positions and sizes in physical pixels of the virtual screen.
struct ScreenPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

struct ScreenRect {
    ScreenPoint position;
    PixelSize size;
    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

struct Monitor {
    std::optional<std::string> name;  // as the system names it, when it does
    ScreenPoint position;             // the whole monitor, not its work area
    PixelSize size;
    double scale_factor = 1.0;
    // What panels leave free; none when the system does not say.
    std::optional<ScreenRect> work_area;
};

class ShellWindow {
  public:
    virtual ~ShellWindow() = default;
    virtual Status show() = 0;
    // Unmaps the window: a hidden window takes no clicks.
    virtual Status hide() = 0;
    // Whether the window is on screen as far as the program asked for it and
    // the window system left it so (it may unmap a window itself, for example
    // on another workspace). Never read from the window's position.
    virtual Result<bool> is_shown() = 0;
    // Whether the window's screen has a compositor, so that see-through
    // pixels show what lies behind rather than black.
    virtual Result<bool> is_composited() = 0;
    virtual Status unminimize() = 0;
    virtual Status set_focus() = 0;
    virtual Status set_logical_size(double width, double height) = 0;
    virtual Status set_physical_size(PixelSize size) = 0;
    virtual Status set_position(ScreenPoint position) = 0;
    virtual Result<ScreenPoint> outer_position() = 0;
    virtual Result<PixelSize> outer_size() = 0;
    virtual Status set_ignore_cursor_events(bool ignore) = 0;
    // In the system's order, the order that monitor indexes count.
    virtual Result<std::vector<Monitor>> available_monitors() = 0;
    virtual Result<std::optional<Monitor>> primary_monitor() = 0;
    virtual Result<std::optional<Monitor>> current_monitor() = 0;  // the one the window is on
    // An event to this window alone.
    virtual Status emit(std::string_view event, const json::OrderedJson& payload) = 0;
};

enum class TrayTheme { system, light, dark };

class Shell {
  public:
    virtual ~Shell() = default;
    // None when no window has that label.
    virtual std::shared_ptr<ShellWindow> window(std::string_view label) = 0;
    // From the operating system; none when it cannot tell.
    virtual std::optional<ScreenPoint> cursor_position() = 0;
    // A refusal carries the system's text (another program may hold the keys).
    virtual Status register_hotkey(const Shortcut& hotkey) = 0;
    virtual Status unregister_hotkey(const Shortcut& hotkey) = 0;
    // Sets the tray icon's theme choice and refreshes the tray status.
    virtual void apply_tray_theme(TrayTheme theme) = 0;
    // Writes or deletes the autostart entry.
    virtual Status set_launch_at_startup(bool enabled) = 0;
    virtual void exit(int code) = 0;
};

// "dark" and "light" exactly; any other text follows the system.
TrayTheme tray_theme_from_setting(std::string_view text);

}  // namespace app_lib::app
