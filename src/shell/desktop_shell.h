// The core's view of the desktop (`app::Shell`) over the program's own window
// system, hotkey facility, tray and autostart, so that the commands that show
// windows, register hotkeys or change the tray reach the real desktop.
#pragma once

#include <functional>
#include <memory>

#include "app/shell.h"
#include "shell/hotkeys.h"
#include "shell/window_system.h"

namespace app_lib::shell {

struct DesktopShellParts {
    WindowSystem* windows = nullptr;
    HotkeyFacility* hotkeys = nullptr;
    std::function<Status(bool enabled)> set_launch_at_startup;
    std::function<void()> refresh_tray;  // redraws the tray for the theme just chosen
    std::function<void(int code)> exit;
};

std::shared_ptr<app::Shell> desktop_shell(DesktopShellParts parts);

}  // namespace app_lib::shell
