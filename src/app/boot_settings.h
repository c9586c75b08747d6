// What the set-up step needs before it can build the application state: the
// database, opened once, and the boot-time settings, each with the default
// that stands in for a missing or unreadable value. On a first launch the
// recommended performance profile is stored before it is read, so the first
// session already runs with it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "db/database.h"
#include "lib/error.h"
#include "security/index_key.h"
#include "tasks/app_mode.h"

namespace app_lib::app {

struct BootSettings {
    bool first_launch = true;
    std::string hotkey = "Ctrl+K";
    std::string hotkey_secondary;  // "" for none
    std::string mode_toggle_hotkey = "Ctrl+Shift+P";
    std::optional<std::string> gpu_enabled;
    std::string performance_profile;  // "" when none is stored
    std::string overlay_monitor;      // "" leaves the choice to the overlay placement
    tasks::AppMode app_mode = tasks::AppMode::active;

    // Only the exact text "false" keeps the models off the GPU.
    bool force_cpu() const { return gpu_enabled == "false"; }
};

// `quillstone.db` in the data folder under the process's index keys, with the
// vector files beside it following its key; "Failed to initialize database: "
// and the error.
Result<std::shared_ptr<db::Database>> open_app_database(const std::filesystem::path& app_data_dir);
// The same under given keys (tests).
Result<std::shared_ptr<db::Database>> open_app_database(const std::filesystem::path& app_data_dir,
                                                        const security::IndexKeys& keys);

// True when `has_launched_before` is absent or unreadable; any stored text is a later launch.
bool is_first_launch(db::Database& db);
// The stored mode; `active` when absent, unreadable or no mode.
tasks::AppMode load_app_mode(db::Database& db);

// Reads every boot-time setting. On a first launch `recommend_profile` is asked
// for the profile, which is stored (with `has_launched_before`) before the
// profile is read, and handed over even when that write fails.
BootSettings read_boot_settings(db::Database& db,
                                const std::function<std::string()>& recommend_profile);

}  // namespace app_lib::app
