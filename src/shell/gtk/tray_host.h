// Whether the desktop shows tray icons at all. Stock GNOME and many Wayland
// sessions show none; the program then keeps its main window open, since a
// program hidden in a tray nobody shows could only be reached by launching it
// again.
#pragma once

namespace app_lib::shell::gtk {

// A StatusNotifierWatcher on the session bus (where the indicator registers),
// or an XEmbed system tray on the screen (where the indicator falls back to a
// status icon). GTK thread, after GTK is initialised.
bool tray_host_present();

}  // namespace app_lib::shell::gtk
