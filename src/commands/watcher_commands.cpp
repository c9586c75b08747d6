// Commands of the file watcher: the global switch (attach every folder that
// qualifies, or detach all, and catch up with a sweep), the watcher's status,
// and one folder's own switch. Attaching needs a folder that has been indexed
// completely and whose root can be reached; a sweep is never started for a
// root that cannot be reached, so an unmounted drive keeps its index.
#include <filesystem>

#include "commands/command_results.h"
#include "commands/registry.h"
#include "db/folder_updates.h"
#include "index_queue/folder_reconcile.h"
#include "index_queue/sweep.h"

namespace app_lib::commands {

namespace {

using app::AppHandle;
using app::CommandArgs;
using app::CommandResult;

bool root_reachable(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// A missing or unreadable switch counts as on; only the exact "true" is on otherwise.
bool global_watcher_on(db::Database& db) {
    auto stored = db.get_setting("watcher_enabled");
    return !stored || !*stored || **stored == "true";
}

void attach_qualifying_folders(db::Database& db, index_queue::FileWatcher& watcher) {
    auto folders = db.list_folders();
    if (!folders) return;
    for (const db::FolderRow& folder : *folders) {
        if (folder.enabled && folder.watcher_enabled && folder.fully_indexed_at &&
            root_reachable(folder.path)) {
            (void)watcher.watch_folder(folder.path);
        }
    }
}

Status set_app_watcher_enabled(AppHandle& app, bool enabled) {
    auto& state = app.state();
    if (auto stored = state.db->set_setting("watcher_enabled", enabled ? "true" : "false");
        !stored) {
        return stored;
    }
    {
        auto watcher = state.watcher->lock();
        if (*watcher) {
            if (enabled) {
                attach_qualifying_folders(*state.db, **watcher);
            } else {
                (*watcher)->unwatch_all_folders();
            }
        }
    }
    if (enabled) index_queue::Sweep::spawn(app.state().sweep, app.runtime());
    return {};
}

void set_folder_watcher_enabled(AppHandle& app, const std::string& path, bool enabled) {
    auto& state = app.state();
    if (!global_watcher_on(*state.db)) return;
    auto folders = state.db->list_folders();
    if (!folders) return;
    auto row = std::ranges::find(*folders, path, &db::FolderRow::path);
    if (row == folders->end() || !row->fully_indexed_at) return;

    const bool reachable = root_reachable(path);
    {
        auto watcher = state.watcher->lock();
        if (*watcher) {
            if (enabled && reachable) {
                (void)(*watcher)->watch_folder(path);
            } else {
                (*watcher)->unwatch_folder(path);
            }
        }
    }
    if (enabled && reachable)
        app.runtime().spawn([sweep = app.state().sweep, path] { sweep->folder(path); });
}

}  // namespace

void add_watcher_commands(app::HandlerTable& table) {
    table["set_app_watcher_enabled"] = [](const CommandArgs& args,
                                          AppHandle& app) -> CommandResult {
        return null_or_error(set_app_watcher_enabled(app, args.boolean("enabled")));
    };
    table["get_watcher_status"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        auto watcher = app.state().watcher->lock();
        const std::size_t watched = *watcher ? (*watcher)->watched_count() : 0;
        return json::OrderedJson{{"active", static_cast<bool>(*watcher)},
                                 {"watched_folders", watched}};
    };
    table["set_folder_watcher_enabled"] = [](const CommandArgs& args,
                                             AppHandle& app) -> CommandResult {
        const std::string path = args.text("path");
        const bool enabled = args.boolean("enabled");
        if (auto stored = db::set_folder_watcher_enabled(*app.state().db, path, enabled); !stored)
            return fail(stored.error());
        set_folder_watcher_enabled(app, path, enabled);
        return null_result();
    };
}

}  // namespace app_lib::commands
