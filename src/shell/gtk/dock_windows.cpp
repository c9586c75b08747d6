/*
 * Walks the window manager's client list on the root window, keeps the clients typed as docks and
 * measures each in root coordinates. One helper reads both the list and the types, as window ids
 * and atoms share the same C type.
 */
#include "shell/gtk/dock_windows.h"

#include <algorithm>

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

namespace app_lib::shell::gtk {
namespace {

// The atoms of a property that holds them; empty when the window has none.
std::vector<Atom> atom_list(Display* x, Window window, const char* property, Atom type) {
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    // Reads at most 4096 entries from the start and leaves the property in place.
    const int read = XGetWindowProperty(x, window, XInternAtom(x, property, False), 0, 4096, False,
                                        type, &actual_type, &format, &count, &left, &data);
    std::vector<Atom> atoms;
    // Xlib returns format 32 items as C longs, 8 bytes each on 64-bit Linux, so they are read as
    // unsigned long.
    if (read == Success && data != nullptr && format == 32 && actual_type == type) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        atoms.assign(values, values + count);
    }
    if (data != nullptr) XFree(data);
    return atoms;
}

}  // namespace

std::vector<Rect> dock_windows(GdkDisplay* display) {
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return {};
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const Window root = DefaultRootWindow(x);
    const Atom dock = XInternAtom(x, "_NET_WM_WINDOW_TYPE_DOCK", False);
    std::vector<Rect> docks;
    // A window that goes away meanwhile makes a request fail: that is no dock.
    gdk_x11_display_error_trap_push(display);
    for (unsigned long client : atom_list(x, root, "_NET_CLIENT_LIST", XA_WINDOW)) {
        const auto types = atom_list(x, client, "_NET_WM_WINDOW_TYPE", XA_ATOM);
        // A window may name several types in order of preference; a dock anywhere among them
        // counts.
        if (std::find(types.begin(), types.end(), dock) == types.end()) continue;
        XWindowAttributes attributes;
        int left = 0, top = 0;
        Window child = None;
        // The window's own origin is translated because the position in its attributes is relative
        // to its parent, which may be a frame.
        if (XGetWindowAttributes(x, client, &attributes) == 0 ||
            attributes.map_state != IsViewable ||
            !XTranslateCoordinates(x, client, root, 0, 0, &left, &top, &child)) {
            continue;
        }
        docks.push_back({{left, top}, {attributes.width, attributes.height}});
    }
    // Must be reached after each push, so the loop skips clients with continue and never returns.
    gdk_x11_display_error_trap_pop_ignored(display);
    return docks;
}

}  // namespace app_lib::shell::gtk
