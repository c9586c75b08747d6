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

struct Monitor {
    std::string name;
    Point position;
    Size size;
    bool primary = false;
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

class WindowSystem {
  public:
    virtual ~WindowSystem() = default;

    virtual bool has_window(std::string_view label) = 0;
    virtual void show(std::string_view label) = 0;
    virtual void hide(std::string_view label) = 0;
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
