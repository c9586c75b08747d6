// A user's X session for the desktop tests: a private X server with the
// openbox window manager, and on request a compositor (xcompmgr) and a tray
// host (trayer, a panel at the top edge that reserves its room). Key presses
// and clicks are real X events (xdotool); what is on screen is read from the
// X server (xwininfo, xdotool search --onlyvisible); screenshots go to
// ui/test-results/ as desktop-NAME.png.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/x11_desktop.h"
#include "support/desktop_process.h"

namespace app_lib::test {

// The desktop program this build made; empty without one.
std::string desktop_program();

struct SessionOptions {
    bool compositor = false;
    bool tray = false;
    // Whether the tray panel reserves its room at the screen's edge (a strut);
    // without it the window manager's work area is the whole screen.
    bool tray_reserves_room = true;
};

// A top-level window as the X server has it: mapped and viewable or not,
// and its rectangle on the screen.
struct WindowState {
    bool viewable = false;
    int x = 0, y = 0, width = 0, height = 0;
};

class DesktopSession {
  public:
    DesktopSession() = default;
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // Starts the X server and the session's programs and waits until each
    // holds its selection; the reason when one could not start.
    std::optional<std::string> start(SessionOptions options);
    const std::string& display() const { return x_.display; }

    // A tool on this display: its exit status and what it printed.
    std::pair<int, std::string> run(const std::vector<std::string>& argv);
    void key(const std::string& keys);  // xdotool's names: "ctrl+shift+p"
    void click(int x, int y);
    void type(const std::string& text);
    // Raises and focuses the window whose title is exactly `title`.
    void activate(const std::string& title);

    std::optional<WindowState> window(const std::string& title);
    // Whether a viewable window has exactly this title.
    bool visible(const std::string& title);
    // Whether no program holds the keyboard (X11Desktop::keyboard_free).
    bool keyboard_free() { return desktop_->keyboard_free(); }

    // Whether the window has drawn its page: text and icons in many colours,
    // waited for at most `timeout`; and what its rectangle shows then.
    bool drawn(const WindowState& window, std::chrono::milliseconds timeout);
    X11Desktop::Look look(const WindowState& window);
    // Where the region shows `rgb` lowest down (X11Desktop::lowest_patch).
    std::optional<X11Desktop::Point> lowest_patch(const WindowState& region, unsigned rgb);
    // Whether the rectangle stopped moving: its brightness is the same twice,
    // 400 ms apart (a slide has ended), waited for at most `timeout`.
    bool still(const WindowState& region, std::chrono::milliseconds timeout);

    // The whole screen as ui/test-results/desktop-NAME.png.
    void screenshot(const std::string& name);

  private:
    test::XServer x_;
    std::vector<test::Child> programs_;
    std::optional<X11Desktop> desktop_;
};

}  // namespace app_lib::test
