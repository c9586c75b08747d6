// Commands of the general settings: the settings record of the settings view
// (theme, the stored hotkey texts, launch at sign-in, the watcher switch), the
// first-run flag and the update channel.
#include <optional>
#include <vector>

#include "commands/command_results.h"
#include "commands/registry.h"
#include "db/settings.h"
#include "lib/control_characters.h"
#include "lib/log.h"
#include "lib/utf8.h"

namespace app_lib::commands {

namespace {

using app::AppHandle;
using app::CommandArgs;
using app::CommandResult;

// The stored text, or `fallback` when the key has no row or cannot be read.
std::string setting_or(db::Database& db, std::string_view key, std::string_view fallback) {
    auto stored = db.get_setting(key);
    return stored && *stored ? **stored : std::string(fallback);
}

CommandResult get_settings(AppHandle& app) {
    app::AppState& state = app.state();
    db::Database& db = *state.db;
    json::OrderedJson out = json::OrderedJson::object();
    out["theme"] = setting_or(db, "theme", "system");
    out["hotkey"] = setting_or(db, "hotkey", "Ctrl+K");
    out["hotkey_secondary"] = setting_or(db, "hotkey_secondary", "");
    out["launch_at_startup"] = setting_or(db, "launch_at_startup", "false") == "true";
    out["watcher_enabled"] = setting_or(db, "watcher_enabled", "true") == "true";
    out["model_path"] = nullptr;
    out["pipeline_ready"] = state.pipeline->embedder.get() != nullptr;
    return out;
}

const json::Json* member(const json::Json& settings, std::string_view key) {
    auto found = settings.find(key);
    return found == settings.end() ? nullptr : &*found;
}

// The theme is a name ("system", "dark", "Dark", …), never more.
constexpr std::size_t kLongestTheme = 64;

// Keys with a value of another type are passed over. The theme is stored as
// the page sends it unless it is no name at all (then the call is refused and
// nothing is stored); the tray reads "dark" and "light" and follows the
// system for any other text. The hotkey texts are not taken here: they change
// only through `update_hotkeys`, which registers them first, so a stored
// hotkey is always one that could be registered. The keys of one call are
// stored in one transaction, so that a crash never leaves a mix of two calls;
// their effects on the desktop follow the store.
CommandResult update_settings(AppHandle& app, const json::Json& settings) {
    if (!settings.is_object()) return null_result();
    std::vector<db::SettingValue> writes;
    std::optional<std::string> theme_text;
    if (const json::Json* theme = member(settings, "theme"); theme && theme->is_string()) {
        theme_text = theme->get<std::string>();
        if (theme_text->size() > kLongestTheme || utf8::has_control_character(*theme_text))
            return fail(
                "invalid args `settings` for command `update_settings`: the theme is a "
                "name of at most {} bytes without control characters",
                kLongestTheme);
        writes.emplace_back("theme", *theme_text);
    }
    std::optional<bool> launch_at_startup;
    if (const json::Json* launch = member(settings, "launch_at_startup");
        launch && launch->is_boolean()) {
        launch_at_startup = launch->get<bool>();
        writes.emplace_back("launch_at_startup", *launch_at_startup ? "true" : "false");
    }
    if (const json::Json* watcher = member(settings, "watcher_enabled");
        watcher && watcher->is_boolean()) {
        writes.emplace_back("watcher_enabled", watcher->get<bool>() ? "true" : "false");
    }
    if (auto stored = db::set_settings(*app.state().db, writes); !stored)
        return fail(stored.error());

    app::Shell* shell = app.shell();
    if (theme_text && shell) shell->apply_tray_theme(app::tray_theme_from_setting(*theme_text));
    if (launch_at_startup) {
        Status applied = shell ? shell->set_launch_at_startup(*launch_at_startup)
                               : Status(fail("no desktop shell"));
        if (!applied) {
            log::warn("app_lib::commands",
                      fmt::format("Failed to apply launch_at_startup={}: {}", *launch_at_startup,
                                  applied.error().message()));
        }
    }
    return null_result();
}

// Surrounding white space and ASCII case do not matter; any channel but
// "beta" is "stable".
std::string_view update_channel(std::string_view text) {
    return utf8::to_lower(utf8::trim_whitespace(text)) == "beta" ? "beta" : "stable";
}

}  // namespace

void add_settings_commands(app::HandlerTable& table) {
    table["get_settings"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        return get_settings(app);
    };
    table["update_settings"] = [](const CommandArgs& args, AppHandle& app) -> CommandResult {
        return update_settings(app, args.payload().at("settings"));
    };
    table["get_setup_completed"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        auto stored = app.state().db->get_setting("setup_completed");
        if (!stored) return fail(stored.error());
        return json::OrderedJson(*stored == "1");
    };
    table["set_setup_completed"] = [](const CommandArgs& args, AppHandle& app) -> CommandResult {
        const std::string_view text = args.boolean("completed") ? "1" : "0";
        if (auto stored = app.state().db->set_setting("setup_completed", text); !stored) {
            return fail(stored.error());
        }
        return null_result();
    };
    table["get_update_channel"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        auto stored = app.state().db->get_setting("update_channel");
        if (!stored) return fail(stored.error());
        return json::OrderedJson(stored->value_or("stable"));
    };
    table["set_update_channel"] = [](const CommandArgs& args, AppHandle& app) -> CommandResult {
        const std::string_view channel = update_channel(args.text("channel"));
        if (auto stored = app.state().db->set_setting("update_channel", channel); !stored) {
            return fail(stored.error());
        }
        return null_result();
    };
}

}  // namespace app_lib::commands
