// The desktop's colour scheme: GSettings org.gnome.desktop.interface
// color-scheme ("prefer-dark"), else the GTK theme's name ending in "-dark".
// Read once and cached; an unknown scheme counts as dark, the usual taskbar.
#pragma once

namespace app_lib::platform {

bool system_prefers_dark();

}  // namespace app_lib::platform
