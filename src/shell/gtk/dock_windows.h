// The panels on screen as the window manager lists them: every viewable
// client of `_NET_CLIENT_LIST` whose window type is a dock, with its
// rectangle in root coordinates (GDK's logical pixels). None on a display
// that is not X11 or whose window manager keeps no list.
#pragma once

#include <vector>

#include <gdk/gdk.h>

#include "shell/window_system.h"

namespace app_lib::shell::gtk {

std::vector<Rect> dock_windows(GdkDisplay* display);

}  // namespace app_lib::shell::gtk
