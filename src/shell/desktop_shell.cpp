/*
 * Turns the core's calls into calls on the window system, converting sizes, points and monitors
 * between the two sets of types. A caller asks the shell for a window by label and gets a handle
 * that holds just that label and a reference to the window system, so two handles for one label
 * act alike. Commands report success as soon as the request is passed on, while queries bring back
 * an answer, a failure or an empty optional. The window system must outlive the shell and the
 * handles it gave out.
 */
#include "shell/desktop_shell.h"

#include <cmath>
#include <string>

#include "shell/tray_theme.h"

namespace app_lib::shell {
namespace {

// Width and height must not be negative: the cast to unsigned would wrap -1 to 4294967295.
app::PixelSize to_app(Size size) {
    return {static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height)};
}

app::Monitor to_app(const Monitor& monitor) {
    std::optional<app::ScreenRect> work_area;
    if (monitor.work_area) {
        work_area = app::ScreenRect{{monitor.work_area->position.x, monitor.work_area->position.y},
                                    to_app(monitor.work_area->size)};
    }
    // An empty name means the monitor has none, so the core gets nullopt instead of an empty
    // string.
    return {.name = monitor.name.empty() ? std::nullopt : std::optional<std::string>(monitor.name),
            .position = {monitor.position.x, monitor.position.y},
            .size = to_app(monitor.size),
            .work_area = work_area};
}

std::optional<app::Monitor> to_app(const std::optional<Monitor>& monitor) {
    if (!monitor) return std::nullopt;
    return to_app(*monitor);
}

class DesktopWindow final : public app::ShellWindow {
  public:
    DesktopWindow(WindowSystem& windows, std::string label)
        : windows_(windows), label_(std::move(label)) {}

    Status show() override {
        return done([&] { windows_.show(label_); });
    }
    Status hide() override {
        return done([&] { windows_.hide(label_); });
    }
    Result<bool> is_shown() override { return windows_.is_shown(label_); }
    Result<bool> is_composited() override { return windows_.composited(); }
    Status unminimize() override {
        return done([&] { windows_.unminimize(label_); });
    }
    Status set_focus() override {
        return done([&] { windows_.focus(label_); });
    }
    // Every monitor of this window system counts at scale 1.
    Status set_logical_size(double width, double height) override {
        // Rounds to the nearest whole pixel, halves away from zero: 380.5 by 99.4 becomes 381 by
        // 99.
        return set_physical_size({static_cast<std::uint32_t>(std::lround(width)),
                                  static_cast<std::uint32_t>(std::lround(height))});
    }
    Status set_physical_size(app::PixelSize size) override {
        return done([&] {
            windows_.set_size(label_,
                              {static_cast<int>(size.width), static_cast<int>(size.height)});
        });
    }
    Status set_position(app::ScreenPoint position) override {
        return done([&] { windows_.set_position(label_, {position.x, position.y}); });
    }
    Result<app::ScreenPoint> outer_position() override {
        auto position = windows_.outer_position(label_);
        // An empty answer becomes an error here, since the result type has no other way to say
        // that there is no position.
        if (!position) return fail("the position of window {} is unknown", label_);
        return app::ScreenPoint{position->x, position->y};
    }
    Result<app::PixelSize> outer_size() override {
        auto size = windows_.outer_size(label_);
        if (!size) return fail("the size of window {} is unknown", label_);
        return to_app(*size);
    }
    Status set_ignore_cursor_events(bool ignore) override {
        return done([&] { windows_.set_ignore_mouse(label_, ignore); });
    }
    Result<std::vector<app::Monitor>> available_monitors() override {
        auto monitors = windows_.monitors();
        if (!monitors) return fail("the monitors are unknown");
        std::vector<app::Monitor> converted;
        converted.reserve(monitors->size());
        for (const Monitor& monitor : *monitors) converted.push_back(to_app(monitor));
        return converted;
    }
    Result<std::optional<app::Monitor>> primary_monitor() override {
        // No monitor is a valid answer, not a failure: the result succeeds and holds an empty
        // optional.
        return to_app(windows_.primary_monitor());
    }
    Result<std::optional<app::Monitor>> current_monitor() override {
        return to_app(windows_.current_monitor(label_));
    }
    Status emit(std::string_view event, const json::OrderedJson& payload) override {
        return done([&] { windows_.emit_to(label_, event, payload); });
    }

  private:
    // Requests are carried out later on the GUI thread, and their failures dropped there.
    template <typename Request>
    static Status done(Request&& request) {
        // Runs before `done` returns, so the lambdas may capture the caller's arguments by
        // reference. An exception thrown here would pass through to the caller, as only a normal
        // return yields success.
        request();
        return {};
    }

    WindowSystem& windows_;
    std::string label_;
};

class DesktopShell final : public app::Shell {
  public:
    explicit DesktopShell(DesktopShellParts parts) : parts_(std::move(parts)) {}

    std::shared_ptr<app::ShellWindow> window(std::string_view label) override {
        // The label is checked just once, when the handle is made; an unknown one gives null,
        // which callers must test for.
        if (!parts_.windows->has_window(label)) return nullptr;
        // The handle keeps its own copy of the label, because the view may end with the call.
        return std::make_shared<DesktopWindow>(*parts_.windows, std::string(label));
    }
    std::optional<app::ScreenPoint> cursor_position() override {
        auto cursor = parts_.windows->cursor_position();
        if (!cursor) return std::nullopt;
        return app::ScreenPoint{cursor->x, cursor->y};
    }
    Status register_hotkey(const app::Shortcut& hotkey) override {
        return parts_.hotkeys->register_shortcut(hotkey);
    }
    Status unregister_hotkey(const app::Shortcut& hotkey) override {
        // The facility reports nothing back, so this succeeds even for a hotkey that was not
        // registered.
        parts_.hotkeys->unregister_shortcut(hotkey);
        return {};
    }
    void apply_tray_theme(app::TrayTheme theme) override {
        // Light is stored as 1, dark as 2, and any other theme as 0.
        const std::uint8_t preference = theme == app::TrayTheme::light  ? 1
                                        : theme == app::TrayTheme::dark ? 2
                                                                        : 0;
        // Stored before the refresh, so that the redraw finds the new preference and not the
        // previous one.
        tray_theme_preference().store(preference);
        parts_.refresh_tray();
    }
    Status set_launch_at_startup(bool enabled) override {
        return parts_.set_launch_at_startup(enabled);
    }
    void exit(int code) override { parts_.exit(code); }

  private:
    // The two pointers are not owned, and they and the functions are used without a check, so all
    // must be set before the shell is built.
    DesktopShellParts parts_;
};

}  // namespace

std::shared_ptr<app::Shell> desktop_shell(DesktopShellParts parts) {
    return std::make_shared<DesktopShell>(std::move(parts));
}

}  // namespace app_lib::shell
