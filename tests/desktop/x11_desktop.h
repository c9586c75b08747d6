// What a desktop test sees of its private X server: the program's top-level
// windows by title, whether each is on screen and the size of its icon; who
// holds the selections of a window manager, compositor and tray; and a
// stand-in system tray (the XEmbed tray's selection, as a panel takes it), so
// that the program finds a tray host.
#pragma once

#include <optional>
#include <string>

struct _XDisplay;  // Xlib's Display

namespace app_lib::test {

class X11Desktop {
  public:
    explicit X11Desktop(const std::string& display);
    ~X11Desktop();
    X11Desktop(const X11Desktop&) = delete;
    X11Desktop& operator=(const X11Desktop&) = delete;

    bool connected() const { return display_ != nullptr; }
    bool own_system_tray();
    // Whether a client holds the selection: "_NET_SYSTEM_TRAY_S0" (a tray
    // host), "_NET_WM_CM_S0" (a compositor), "WM_S0" (a window manager).
    bool selection_owned(const std::string& selection);
    // Whether no client holds or freezes the keyboard: this one could grab it.
    bool keyboard_free();

    struct TopLevel {
        bool viewable = false;
        int icon_width = 0;  // of the first _NET_WM_ICON; 0 without one
        int icon_height = 0;
    };
    // What a rectangle of the screen shows: how many distinct colours (a page
    // with text has dozens, an undrawn window one), the share of black and
    // the mean brightness (0 to 255).
    struct Look {
        int colours = 0;
        double black_share = 0;
        double brightness = 0;
        int amber = 0;  // pixels near the tray's "paused" dot, #F5A524
        int red = 0;    // pixels near the failure text's #E5484D
    };
    Look look(int x, int y, int width, int height);
    struct Point {
        int x = 0, y = 0;
    };
    // The middle of the lowest patch of `rgb` (0xRRGGBB, near it in each
    // channel) that the rectangle shows, in screen coordinates: what a test
    // clicks, found where the page put it; none when it shows no such pixel.
    std::optional<Point> lowest_patch(int x, int y, int width, int height, unsigned rgb);

    // The top-level window whose WM_NAME is exactly `title`; none without one.
    std::optional<TopLevel> window(const std::string& title);

  private:
    ::_XDisplay* display_ = nullptr;
    unsigned long tray_owner_ = 0;
};

}  // namespace app_lib::test
