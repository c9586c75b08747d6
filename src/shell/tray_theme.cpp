#include "shell/tray_theme.h"

namespace app_lib::shell {

std::atomic<std::uint8_t>& tray_theme_preference() {
    static std::atomic<std::uint8_t> preference{0};
    return preference;
}

std::uint8_t theme_preference_from_setting(std::string_view theme) {
    if (theme == "light") return 1;
    if (theme == "dark") return 2;
    return 0;
}

TrayTheme select_tray_theme(std::uint8_t preference,
                            const std::function<bool()>& system_prefers_dark) {
    if (preference == 1) return TrayTheme::light;
    if (preference == 2) return TrayTheme::dark;
    return system_prefers_dark() ? TrayTheme::dark : TrayTheme::light;
}

}  // namespace app_lib::shell
