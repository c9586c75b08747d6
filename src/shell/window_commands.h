// The shell's windows by their labels, and which commands each window's page
// may call: the windows of each command in the command table. A call outside
// its window's list is refused before it reaches the dispatcher.
#pragma once

#include "app/command_table.h"

namespace app_lib::shell {

using app::kMainWindow;
using app::kSearchWindow;
using app::kTrayPopupWindow;
using app::window_may_call;

}  // namespace app_lib::shell
