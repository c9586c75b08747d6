#include "desktop/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace app_lib::test {

// XOpenDisplay gives null when the server can't be reached. That null is kept, and connected()
// reports it.
X11Desktop::X11Desktop(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

X11Desktop::~X11Desktop() {
    if (display_ == nullptr) return;
    // Zero means own_system_tray() never made a window.
    if (tray_owner_ != 0) XDestroyWindow(display_, tray_owner_);
    XCloseDisplay(display_);
}

// A selection belongs to a window, so a 1x1 window that is never mapped is enough. The name
// carries the screen number: screen 0 gives "_NET_SYSTEM_TRAY_S0".
bool X11Desktop::own_system_tray() {
    const int screen = DefaultScreen(display_);
    tray_owner_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, 1, 1, 0, 0, 0);
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    const Atom tray = XInternAtom(display_, selection.c_str(), False);
    XSetSelectionOwner(display_, tray, tray_owner_, CurrentTime);
    XSync(display_, False);
    // Setting an owner brings no reply, so success is learnt by asking who holds the selection
    // now.
    return XGetSelectionOwner(display_, tray) == tray_owner_;
}

// Makes one pass over a copy of the rectangle, which must lie within the screen: XGetImage raises
// a BadMatch error otherwise. A capture that returns null gives a Look of zeros.
X11Desktop::Look X11Desktop::look(int x, int y, int width, int height) {
    Look look;
    XImage* image =
        XGetImage(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return look;
    std::set<unsigned long> colours;
    long black = 0;
    double brightness = 0;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const unsigned long pixel = XGetPixel(image, column, row);
            if ((pixel & 0xffffff) == 0) ++black;
            // The icon is scaled to the tray's height: near the colour counts.
            const long red = pixel >> 16 & 0xff, green = pixel >> 8 & 0xff, blue = pixel & 0xff;
            // #F5A524 is 245, 165, 36, inside all four bounds.
            if (red > 220 && green > 130 && green < 190 && blue < 90) ++look.amber;
            // Text in the failure colour, #E5484D, blended into its background.
            if (red > 170 && red - green > 90 && red - blue > 70) ++look.red;
            // The plain mean of the three channels: white adds 255, pure red 85.
            brightness += ((pixel >> 16 & 0xff) + (pixel >> 8 & 0xff) + (pixel & 0xff)) / 3.0;
            // The set stops growing at 256, so a result of 256 means that many or more.
            if (colours.size() < 256) colours.insert(pixel);
        }
    }
    XDestroyImage(image);
    look.colours = static_cast<int>(colours.size());
    const double pixels = static_cast<double>(width) * height;
    look.black_share = static_cast<double>(black) / pixels;
    look.brightness = brightness / pixels;
    return look;
}

std::optional<X11Desktop::Point> X11Desktop::lowest_patch(int x, int y, int width, int height,
                                                          unsigned rgb) {
    // Text is blended into its background at its edges: its strokes keep the colour.
    constexpr long kNear = 40;
    // How far above the lowest row of the colour its patch reaches.
    constexpr int kPatchRows = 8;
    XImage* image =
        XGetImage(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    // Each channel may differ by up to 40 either way: a wanted 100 accepts 60 to 140.
    const auto near = [&](unsigned long pixel) {
        for (int shift : {16, 8, 0}) {
            const long have = pixel >> shift & 0xff, want = rgb >> shift & 0xff;
            if (std::abs(have - want) > kNear) return false;
        }
        return true;
    };
    int lowest = -1;
    // Goes from the bottom row up; both loops stop once `lowest` is set.
    for (int row = height - 1; row >= 0 && lowest < 0; --row) {
        for (int column = 0; column < width && lowest < 0; ++column) {
            if (near(XGetPixel(image, column, row))) lowest = row;
        }
    }
    std::optional<Point> found;
    if (lowest >= 0) {
        long count = 0, sum_x = 0, sum_y = 0;
        // With `lowest` at 100 the band is rows 93 to 100; with 3 it is clamped to rows 0 to 3.
        for (int row = std::max(0, lowest - kPatchRows + 1); row <= lowest; ++row) {
            for (int column = 0; column < width; ++column) {
                if (!near(XGetPixel(image, column, row))) continue;
                ++count;
                sum_x += column;
                sum_y += row;
            }
        }
        // The row `lowest` holds at least one near pixel, so `count` is not zero. Adding x and y
        // turns image positions into screen coordinates.
        found = Point{x + static_cast<int>(sum_x / count), y + static_cast<int>(sum_y / count)};
    }
    XDestroyImage(image);
    return found;
}

bool X11Desktop::keyboard_free() {
    const bool free = XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync,
                                    GrabModeAsync, CurrentTime) == GrabSuccess;
    if (free) XUngrabKeyboard(display_, CurrentTime);
    // Pushes the ungrab out to the server; left in Xlib's buffer, it would keep the keyboard
    // grabbed after the return.
    XSync(display_, False);
    return free;
}

bool X11Desktop::selection_owned(const std::string& selection) {
    return XGetSelectionOwner(display_, XInternAtom(display_, selection.c_str(), False)) != None;
}

// Looks only at direct children of the root, from the bottom of the stacking order up, and stops
// at the first match.
std::optional<X11Desktop::TopLevel> X11Desktop::window(const std::string& title) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) {
        return std::nullopt;
    }
    std::optional<TopLevel> found;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display_, children[i], &name) == 0 || name == nullptr) continue;
        // Compared before XFree, as `name` points into the memory being freed.
        const bool match = title == name;
        XFree(name);
        if (!match) continue;
        TopLevel top;
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display_, children[i], &attributes) != 0) {
            top.viewable = attributes.map_state == IsViewable;
        }
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const Atom icon = XInternAtom(display_, "_NET_WM_ICON", False);
        // Asks for two 32-bit items from the start of the property, the first icon's width and
        // height, so its pixels are not transferred. Without the property no items arrive and both
        // sizes stay 0.
        if (XGetWindowProperty(display_, children[i], icon, 0, 2, False, XA_CARDINAL, &type,
                               &format, &items, &after, &data) == Success &&
            data != nullptr) {
            if (items == 2) {
                // 32-bit items come as longs.
                const auto* size = reinterpret_cast<const long*>(data);
                top.icon_width = static_cast<int>(size[0]);
                top.icon_height = static_cast<int>(size[1]);
            }
            XFree(data);
        }
        found = top;
    }
    if (children != nullptr) XFree(children);
    return found;
}

}  // namespace app_lib::test
