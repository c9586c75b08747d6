/*
 * Maps a theme setting's text to the tray theme, matching case exactly.
 */
#include "app/shell.h"

namespace app_lib::app {

TrayTheme tray_theme_from_setting(std::string_view text) {
    if (text == "dark") return TrayTheme::dark;
    if (text == "light") return TrayTheme::light;
    return TrayTheme::system;
}

}  // namespace app_lib::app
