// Where the tray popup opens: centred above the pointer with a small gap (the
// tray sits at a screen edge), pushed back inside the pointer's monitor.
#pragma once

#include <optional>

#include "shell/window_system.h"

namespace app_lib::shell {

inline constexpr Size kTrayPopupSize{340, 460};

Point tray_popup_position(Point cursor, const std::optional<Monitor>& monitor,
                          Size popup = kTrayPopupSize);

}  // namespace app_lib::shell
