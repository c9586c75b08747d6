#include "shell/gtk/keyboard_hold.h"

// Before Xlib, which defines a Status macro.
#include "lib/log.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace app_lib::shell::gtk::keyboard_hold {
namespace {

constexpr std::string_view kTarget = "app_lib::shell::hotkeys";

// Long enough for a first map on a loaded machine; short enough that a
// window that never comes leaves the keyboard to the user soon.
constexpr guint kLongestHoldMs = 1000;

struct Hold {
    GdkDisplay* display = nullptr;  // none while no key is held
    GtkWidget* awaited = nullptr;
    guint deadline = 0;
};

Hold& current() {
    static Hold hold;
    return hold;
}

Display* x_display() {
    return gdk_x11_display_get_xdisplay(current().display);
}

void release(std::string_view why) {
    Hold& hold = current();
    if (hold.display == nullptr) return;
    log::debug(kTarget, "Keys let go", {{"why", why}});
    if (hold.deadline != 0) g_source_remove(hold.deadline);
    XUngrabKeyboard(x_display(), CurrentTime);
    XFlush(x_display());
    hold = {};
}

bool viewable(GdkWindow* surface) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(x_display(), gdk_x11_window_get_xid(surface), &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

}  // namespace

void hold() {
    Hold& hold = current();
    GdkDisplay* display = gdk_display_get_default();
    // Only the event loop ends a hold: before it runs (the start-up) none is taken.
    if (hold.display != nullptr || gtk_main_level() == 0) return;
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
    Display* x = gdk_x11_display_get_xdisplay(display);
    // Pointer events go on as ever; key events wait until the grab ends.
    if (XGrabKeyboard(x, gdk_x11_get_default_root_xwindow(), False, GrabModeAsync, GrabModeSync,
                      CurrentTime) != GrabSuccess) {
        log::debug(kTarget, "Keys not held: another program has the keyboard");
        return;
    }
    XFlush(x);
    log::debug(kTarget, "Keys held");
    hold.display = display;
    hold.deadline = g_timeout_add(
        kLongestHoldMs,
        +[](gpointer) -> gboolean {
            current().deadline = 0;
            release("deadline");
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

bool holding() {
    return current().display != nullptr;
}

void await(GtkWidget* window) {
    if (current().display != nullptr) current().awaited = window;
}

void release_unless_awaited() {
    if (current().awaited == nullptr) release("nothing shown");
}

void mapped(GtkWidget* window) {
    Hold& hold = current();
    GdkWindow* surface = gtk_widget_get_window(window);
    // A map reported late, of a window unmapped since, is not the one awaited.
    if (hold.awaited != window || surface == nullptr || !viewable(surface)) return;
    // Focused before the grab ends, so that the held keys go to it. The
    // window manager may have focused it meanwhile; then this changes nothing.
    gdk_x11_display_error_trap_push(hold.display);
    XSetInputFocus(x_display(), gdk_x11_window_get_xid(surface), RevertToParent, CurrentTime);
    gdk_x11_display_error_trap_pop_ignored(hold.display);
    release("window focused");
}

void hidden(GtkWidget* window) {
    if (current().awaited == window) release("window hidden");
}

}  // namespace app_lib::shell::gtk::keyboard_hold
