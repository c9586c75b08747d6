// The desktop's windows and monitors as the shell's logic uses them. Requests
// are carried out on the GUI thread in the order one caller sent them and
// their failures are dropped; reads answer none when they fail. All positions
// and sizes are physical pixels of the virtual desktop. The GTK shell is the
// implementation; tests use a fake.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace app_lib::shell {

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    Point position;
    Size size;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Monitor {
    std::string name;
    Point position;
    Size size;
    bool primary = false;
    std::optional<Rect> work_area;  // what panels leave free, when the system says
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

class WindowSystem {
  public:
    virtual ~WindowSystem() = default;

    virtual bool has_window(std::string_view label) = 0;
    virtual void show(std::string_view label) = 0;
    // Unmaps the window.
    virtual void hide(std::string_view label) = 0;
    // Shown as the program last asked, unless the window system unmapped the
    // window itself since; answered at once, also while requests are queued.
    virtual bool is_shown(std::string_view label) = 0;
    // Whether the screen has a compositor (see-through pixels stay see-through).
    virtual bool composited() = 0;
    virtual void unminimize(std::string_view label) = 0;
    virtual void focus(std::string_view label) = 0;
    virtual void set_size(std::string_view label, Size size) = 0;
    virtual void set_position(std::string_view label, Point position) = 0;
    virtual void set_ignore_mouse(std::string_view label, bool ignore) = 0;

    virtual std::optional<Point> outer_position(std::string_view label) = 0;
    virtual std::optional<Size> outer_size(std::string_view label) = 0;
    // In the desktop's order.
    virtual std::optional<std::vector<Monitor>> monitors() = 0;
    virtual std::optional<Monitor> current_monitor(std::string_view label) = 0;
    virtual std::optional<Monitor> primary_monitor() = 0;
    virtual std::optional<Point> cursor_position() = 0;

    // An event to one window's page only.
    virtual void emit_to(std::string_view label, std::string_view event,
                         const json::OrderedJson& payload) = 0;
};

}  // namespace app_lib::shell
