/*
 * Drives a private X session by running small command-line tools against one display. A session
 * starts in a fixed order: X server, desktop connection, window manager, then the optional
 * compositor and tray. Input and window queries go through run, which starts a tool, waits for it
 * and hands back status and text; pixel checks go through the desktop connection instead. That
 * connection exists only after start has opened it, so start must succeed before the session is
 * used.
 */
#include "desktop/desktop_session.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "support/eventually.h"

namespace app_lib::test {
namespace {

using namespace std::chrono_literals;

// "  Width: 1216" → 1216.
int field(const std::string& text, const std::string& name) {
    // The first match counts, so a name must be long enough to be unique: "Absolute upper-left X"
    // keeps clear of the "Relative upper-left X" line. A missing field gives 0, the same as a real
    // zero.
    const std::size_t at = text.find(name + ":");
    if (at == std::string::npos) return 0;
    return std::stoi(text.substr(at + name.size() + 1));
}

std::string exact_title(const std::string& title) {
    // xdotool reads the name as a regular expression; without the anchors "Search" would also
    // match "Search results".
    return "^" + title + "$";
}

}  // namespace

std::string desktop_program() {
#ifdef QS_DESKTOP_PROGRAM
    return QS_DESKTOP_PROGRAM;
#else
    return "";
#endif
}

// Programs stop in reverse start order, the window manager last. The members go after this body,
// in reverse order of declaration, so the X server outlives the desktop connection too.
DesktopSession::~DesktopSession() {
    // The session's programs end before the X server they draw on.
    for (auto it = programs_.rbegin(); it != programs_.rend(); ++it) it->stop();
}

std::optional<std::string> DesktopSession::start(SessionOptions options) {
    std::string why;
    // Comes first because everything below needs the server's display name.
    if (!x_.start(why)) return why;
    desktop_.emplace(x_.display);
    if (!desktop_->connected()) return "cannot connect to " + x_.display;
    const auto launch = [&](std::vector<std::string> argv,
                            const std::string& selection) -> std::optional<std::string> {
        // Stored before the check, so that the destructor also stops a program that started but
        // never took its selection.
        programs_.push_back(Child::start(argv, {"DISPLAY=" + x_.display}));
        // A failed start skips the 10 s wait. Owning the selection shows that the program is ready
        // for the next one, which a live process alone would not.
        if (programs_.back().pid <= 0 ||
            !eventually([&] { return desktop_->selection_owned(selection); }, 10s)) {
            return argv.front() + " did not take " + selection + " (is it installed?)";
        }
        return std::nullopt;
    };
    if (auto failed = launch({"openbox", "--sm-disable"}, "WM_S0")) return failed;
    if (options.compositor) {
        if (auto failed = launch({"xcompmgr"}, "_NET_WM_CM_S0")) return failed;
    }
    if (options.tray) {
        // A tray panel at the top right, as many light desktops have one.
        const std::vector<std::string> trayer{"trayer",
                                              "--edge",
                                              "top",
                                              "--align",
                                              "right",
                                              "--width",
                                              "120",
                                              "--height",
                                              "28",
                                              "--widthtype",
                                              "pixel",
                                              "--heighttype",
                                              "pixel",
                                              "--SetDockType",
                                              "true",
                                              "--transparent",
                                              "false",
                                              "--tint",
                                              "0x30343f",
                                              "--SetPartialStrut",
                                              options.tray_reserves_room ? "true" : "false"};
        if (auto failed = launch(trayer, "_NET_SYSTEM_TRAY_S0")) return failed;
    }
    return std::nullopt;
}

std::pair<int, std::string> DesktopSession::run(const std::vector<std::string>& argv) {
    Child tool = Child::start(argv, {"DISPLAY=" + x_.display});
    std::string output;
    const int status = tool.finish(output, 10s);
    return {status, output};
}

void DesktopSession::key(const std::string& keys) {
    // The status is dropped here and in click, type and activate, so a caller learns the effect
    // from the window state or the pixels.
    run({"xdotool", "key", "--clearmodifiers", keys});
}

void DesktopSession::click(int x, int y) {
    // One xdotool call chains both steps, so the pointer is in place before button 1 is pressed.
    run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
}

void DesktopSession::type(const std::string& text) {
    // The delay counts against run's 10 s: at 20 ms a key, 500 characters would use it up.
    run({"xdotool", "type", "--delay", "20", text});
}

void DesktopSession::activate(const std::string& title) {
    run({"xdotool", "search", "--name", exact_title(title), "windowactivate", "--sync"});
}

std::optional<WindowState> DesktopSession::window(const std::string& title) {
    const auto [status, text] = run({"xwininfo", "-name", title});
    // An unmapped window is still found and comes back with viewable false; only a failed lookup
    // gives no value.
    if (status != 0) return std::nullopt;
    return WindowState{.viewable = text.find("Map State: IsViewable") != std::string::npos,
                       .x = field(text, "Absolute upper-left X"),
                       .y = field(text, "Absolute upper-left Y"),
                       .width = field(text, "Width"),
                       .height = field(text, "Height")};
}

bool DesktopSession::visible(const std::string& title) {
    const auto [status, ids] =
        run({"xdotool", "search", "--onlyvisible", "--name", exact_title(title)});
    return status == 0 && !ids.empty();
}

X11Desktop::Look DesktopSession::look(const WindowState& window) {
    // The rectangle is a snapshot; after a move or resize the caller needs a new one from window.
    return desktop_->look(window.x, window.y, window.width, window.height);
}

std::optional<X11Desktop::Point> DesktopSession::lowest_patch(const WindowState& region,
                                                              unsigned rgb) {
    return desktop_->lowest_patch(region.x, region.y, region.width, region.height, rgb);
}

bool DesktopSession::drawn(const WindowState& window, std::chrono::milliseconds timeout) {
    // A drawn page has text; an undrawn window is one flat colour.
    constexpr int kColoursOfAPage = 16;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Looks before checking the time, so even a zero timeout gets one look.
    while (look(window).colours < kColoursOfAPage) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

bool DesktopSession::still(const WindowState& region, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // A spinner turning in a corner changes next to nothing.
        const double before = look(region).brightness;
        std::this_thread::sleep_for(400ms);
        // Each turn compares a fresh pair: 0.40 then 0.43 counts as still, 0.40 then 0.47 does
        // not. The deadline is checked only after a pair, so the wait can overrun by about 400 ms.
        if (std::abs(look(region).brightness - before) < 0.05) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
}

void DesktopSession::screenshot(const std::string& name) {
    const std::filesystem::path folder = QS_SCREENSHOT_DIR;
    // The shell's redirection below creates the file but not its folder.
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / ("desktop-" + name + ".png");
    run({"sh", "-c",
         "xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > '" + file.string() + "'"});
}

}  // namespace app_lib::test
