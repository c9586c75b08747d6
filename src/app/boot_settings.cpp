/*
 * Opens the database and turns its stored settings into the values that start-up needs. Settings
 * are read one by one through `stored`, which makes a failed read look like a missing key, so
 * reading reports no error and each caller puts its own default in place. The database has to be
 * open before any setting can be read.
 */
#include "app/boot_settings.h"

#include "lib/log.h"
#include "security/index_key.h"
#include "semantic/vector_store/vector_file_rekey.h"

namespace app_lib::app {

namespace {

constexpr std::string_view kOpenFailed = "Failed to initialize database";

std::optional<std::string> stored(db::Database& db, std::string_view key) {
    auto value = db.get_setting(key);
    // The outer layer is the outcome of the read, the inner one whether the key exists; a failure
    // in either ends as nothing.
    return value ? *value : std::nullopt;
}

std::string stored_or(db::Database& db, std::string_view key, std::string_view fallback) {
    return stored(db, key).value_or(std::string(fallback));
}

}  // namespace

Result<std::shared_ptr<db::Database>> open_app_database(const std::filesystem::path& app_data_dir) {
    const auto& keys = security::index_keys();
    // A key failure gets the same prefix as a failed open, so the caller sees one form of message.
    if (!keys) return fail(keys.error().context(kOpenFailed));
    return open_app_database(app_data_dir, *keys);
}

Result<std::shared_ptr<db::Database>> open_app_database(const std::filesystem::path& app_data_dir,
                                                        const security::IndexKeys& keys) {
    // The callback holds its own copy of the folder path, so it does not depend on the caller's
    // reference.
    return with_context(db::open_database(app_data_dir / "quillstone.db", keys,
                                          [app_data_dir](const security::IndexKeys& keys) {
                                              return semantic::vector_store::rekey_vector_files(
                                                  app_data_dir, keys);
                                          }),
                        kOpenFailed);
}

bool is_first_launch(db::Database& db) {
    return !stored(db, "has_launched_before");
}

tasks::AppMode load_app_mode(db::Database& db) {
    const auto text = stored(db, "app_mode");
    if (!text) return tasks::AppMode::active;
    return tasks::parse_app_mode(*text).value_or(tasks::AppMode::active);
}

BootSettings read_boot_settings(db::Database& db,
                                const std::function<std::string()>& recommend_profile) {
    BootSettings settings;
    // Asked before the writes below, since storing `has_launched_before` would turn the answer to
    // false.
    settings.first_launch = is_first_launch(db);
    std::optional<std::string> first_profile;
    if (settings.first_launch) {
        first_profile = recommend_profile();
        (void)db.set_setting("has_launched_before", "1");
        (void)db.set_setting("performance_profile", *first_profile);
        log::info("app_lib", "First launch: auto-selected Performance Profile = " + *first_profile);
    }
    settings.hotkey = stored_or(db, "hotkey", "Ctrl+K");
    settings.hotkey_secondary = stored_or(db, "hotkey_secondary", "");
    settings.mode_toggle_hotkey = stored_or(db, "mode_toggle_hotkey", "Ctrl+Shift+P");
    // Left without a default, so that an unset value stays apart from a stored one.
    settings.gpu_enabled = stored(db, "gpu_enabled");
    settings.performance_profile =
        first_profile ? *first_profile : stored_or(db, "performance_profile", "");
    settings.overlay_monitor = stored_or(db, "overlay_monitor", "");
    settings.app_mode = load_app_mode(db);
    return settings;
}

}  // namespace app_lib::app
