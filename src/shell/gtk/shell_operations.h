// The shell operations that pages call as "shell:" requests: their own
// window's buttons and drag, the folder dialog, the data folder, opening
// addresses and local files with the system, the clipboard, the updater
// (check, install, restart), the version and whether a tray shows the icon.
// Local paths open only inside the folders the pages may read.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "shell/bridge.h"
#include "shell/gtk/web_windows.h"
#include "shell/updater.h"

namespace app_lib::shell::gtk {

struct OperationContext {
    WebWindows* windows = nullptr;
    std::function<std::filesystem::path()> app_data_dir;
    // The index whose files and folders "open" may hand to the system.
    std::function<std::shared_ptr<db::Database>()> index;
    Updater* updater = nullptr;  // also restarts the program
    // Whether the desktop shows tray icons now (a panel may start later).
    std::function<bool()> tray_available;
    // Sends an event to every page.
    std::function<void(std::string_view event, const json::OrderedJson& payload)> emit;
};

std::unordered_map<std::string, ShellOperation> shell_operations(OperationContext context);

}  // namespace app_lib::shell::gtk
