// The part of a monitor that panels leave free. The window manager says so
// for the panels that reserve their room; a panel that reserves none (a tray
// panel whose strut is off) still covers its edge, and a popup opened beside
// the tray must not land on it.
#pragma once

#include <span>

#include "shell/window_system.h"

namespace app_lib::shell {

// The work area made smaller by each panel (a dock window) that lies along an
// edge of the monitor: a bar wider than tall at its top or bottom edge, a bar
// taller than wide at its left or right edge. Other docks change nothing.
Rect area_beside_panels(const Rect& monitor, const Rect& work_area, std::span<const Rect> panels);

}  // namespace app_lib::shell
