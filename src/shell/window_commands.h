// Which commands of the core each window's page may call. The main window
// drives the whole program; the search overlay calls what searching, answers,
// previews and file actions need; the tray popup its few controls. A call
// outside its window's list is refused before it reaches the dispatcher.
#pragma once

#include <string_view>

namespace app_lib::shell {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kSearchWindow = "search";
inline constexpr std::string_view kTrayPopupWindow = "tray-popup";

bool window_may_call(std::string_view window, std::string_view command);

}  // namespace app_lib::shell
