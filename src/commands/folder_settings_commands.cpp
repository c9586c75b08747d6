// Commands of what shapes indexing per folder and for all folders: the folder
// list, a folder's priority, media flags and own active hours, the global
// active hours, and the file extensions that indexing skips. The readers are
// the queue worker and the folder run, which read these values afresh; the
// commands that change when a folder may start wake the worker.
#include <algorithm>

#include "commands/command_results.h"
#include "commands/registry.h"
#include "db/folder_row_json.h"
#include "db/folder_updates.h"
#include "indexer/active_hours.h"

namespace app_lib::commands {

namespace {

using app::AppHandle;
using app::CommandArgs;
using app::CommandResult;

// 24 * 60 - 1 = 1439, the highest minute of a day when minutes count from 0. Both ends of the
// global window are clamped to it before they are stored.
constexpr std::int64_t kLastMinuteOfDay = 24 * 60 - 1;

// The stored list when it is a JSON array of texts; an empty list otherwise.
json::OrderedJson read_disabled_extensions(db::Database& db) {
    // The result has two layers: the outer one is empty when the read failed, the inner one when
    // the setting was never stored. Both give an empty list, so the text may be dereferenced twice
    // below only after both tests.
    auto stored = db.get_setting("disabled_extensions");
    if (!stored || !*stored) return json::OrderedJson::array();
    // The list is taken whole or not at all: a stored ["pdf", 3] gives an empty list, not ["pdf"],
    // because one entry is no text. A stored empty array passes the test, since all_of holds for
    // no entries.
    auto list = json::parse_strict_ordered(**stored);
    if (!list || !list->is_array() ||
        !std::ranges::all_of(*list, [](const auto& entry) { return entry.is_string(); })) {
        return json::OrderedJson::array();
    }
    return *list;
}

}  // namespace

void add_folder_settings_commands(app::HandlerTable& table) {
    table["get_folders"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        auto folders = app.state().db->list_folders();
        if (!folders) return fail(folders.error());
        json::OrderedJson list = json::OrderedJson::array();
        for (const db::FolderRow& folder : *folders) list.push_back(db::to_json(folder));
        return list;
    };
    table["update_folder_priority"] = [](const CommandArgs& args, AppHandle& app) -> CommandResult {
        return null_or_error(
            db::set_folder_priority(*app.state().db, args.text("path"), args.integer("priority")));
    };
    table["update_folder_ai_flags"] = [](const CommandArgs& args, AppHandle& app) -> CommandResult {
        return null_or_error(db::set_folder_media_flags(
            *app.state().db, args.text("path"), args.boolean("transcribeAudio"),
            args.boolean("analyzeVideo"), args.integer("maxMediaMinutes")));
    };
    table["update_folder_active_hours"] = [](const CommandArgs& args,
                                             AppHandle& app) -> CommandResult {
        auto& state = app.state();
        // The two minutes are handed on as they come, absent ones as an empty optional; unlike the
        // global window, nothing is clamped in this handler.
        if (auto stored = db::set_folder_own_active_hours(*state.db, args.text("path"),
                                                          args.optional_integer("startMin"),
                                                          args.optional_integer("endMin"));
            !stored) {
            return fail(stored.error());
        }
        // Woken only after the store succeeded, since the worker and a run under way read the
        // hours afresh and would otherwise still find the old ones.
        state.index_queue->wake();
        state.pipeline->indexing_control->hours_changed();
        return null_result();
    };
    table["set_global_active_hours"] = [](const CommandArgs& args,
                                          AppHandle& app) -> CommandResult {
        auto& state = app.state();
        // Each end is clamped by itself: startMin -5 is stored as 0 and endMin 1440 as 1439. The
        // two are not compared, so a start of 1320 with an end of 360 is stored as given.
        const json::OrderedJson window = {
            {"enabled", args.boolean("enabled")},
            {"end", std::clamp<std::int64_t>(args.integer("endMin"), 0, kLastMinuteOfDay)},
            {"start", std::clamp<std::int64_t>(args.integer("startMin"), 0, kLastMinuteOfDay)},
        };
        if (auto stored = state.db->set_setting("active_hours_global", json::dump(window));
            !stored) {
            return fail(stored.error());
        }
        state.index_queue->wake();
        state.pipeline->indexing_control->hours_changed();
        return null_result();
    };
    table["get_global_active_hours"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        // Read through the indexer's own reader instead of parsing the setting here. The answer
        // names the ends end_min and start_min, while the stored object calls them end and start.
        const db::ActiveHours window = indexer::read_global_active_hours(*app.state().db);
        return json::OrderedJson{
            {"enabled", window.enabled}, {"end_min", window.end}, {"start_min", window.start}};
    };
    table["set_disabled_extensions"] = [](const CommandArgs& args,
                                          AppHandle& app) -> CommandResult {
        // The new list replaces the stored one whole, so the caller must send every extension to
        // skip, not just the added ones.
        const json::OrderedJson list = args.texts("extensions");
        return null_or_error(app.state().db->set_setting("disabled_extensions", json::dump(list)));
    };
    table["get_disabled_extensions"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        // Has no error answer: a failed read looks the same as an empty list.
        return read_disabled_extensions(*app.state().db);
    };
}

}  // namespace app_lib::commands
