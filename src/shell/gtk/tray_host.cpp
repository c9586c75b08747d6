/*
 * Looks for a tray in two places, first by asking the session bus and, only when that finds
 * nothing, by asking the X server.
 */
#include "shell/gtk/tray_host.h"

#include <string>

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

namespace app_lib::shell::gtk {
namespace {

// Bounds the wait for the bus's reply, since the call blocks the calling thread.
constexpr int kBusCallLimitMs = 2000;

// Asks who owns the name without starting a service; a failed call counts as no watcher.
bool status_notifier_watcher() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusCallLimitMs, nullptr, nullptr);
    g_object_unref(bus);
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

bool xembed_system_tray() {
    GdkDisplay* display = gdk_display_get_default();
    // The X calls below need an X11 display.
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    // A tray owns one selection per screen: screen 0 gives "_NET_SYSTEM_TRAY_S0".
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
    return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None;
}

}  // namespace

bool tray_host_present() {
    return status_notifier_watcher() || xembed_system_tray();
}

}  // namespace app_lib::shell::gtk
