// Which tray icon suits the taskbar: the user's theme setting forces the
// light or the dark variant, anything else follows the desktop's colour
// scheme. The preference is one process-wide byte: 0 follow the system, 1
// light, 2 dark.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

#include "shell/tray_icon_image.h"

namespace app_lib::shell {

std::atomic<std::uint8_t>& tray_theme_preference();

// 1 for exactly "light", 2 for exactly "dark", 0 for any other text.
std::uint8_t theme_preference_from_setting(std::string_view theme);

// The preference's variant; with 0 the system's (dark when it prefers dark).
TrayTheme select_tray_theme(std::uint8_t preference,
                            const std::function<bool()>& system_prefers_dark);

}  // namespace app_lib::shell
