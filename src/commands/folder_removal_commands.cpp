// The command that takes a folder out of the index: it stops watching and
// queueing the folder, stops its run, cancels a background summary, deletes
// the folder's row and leaves the rest to the background clean-up.
#include "commands/command_results.h"
#include "commands/folder_cleanup.h"
#include "commands/indexing_stop.h"
#include "commands/registry.h"
#include "db/folder_updates.h"

namespace app_lib::commands {

namespace {

using app::AppHandle;
using app::CommandArgs;
using app::CommandResult;

Status remove_folder(AppHandle& app, const std::string& path) {
    auto& state = app.state();
    if (auto watcher = state.watcher->lock(); *watcher) (*watcher)->unwatch_folder(path);
    (void)state.index_queue->dequeue_folder(app, path);
    const bool was_indexing = !stop_active_runs(app, {.only_path = path}).empty();
    if (was_indexing) {
        index_queue::emit_indexing_stage(app, *state.pipeline->last_progress, "stopped");
        (void)state.db->set_folder_indexing_in_progress(path, false);
    }
    llm::cancel_background_generation(state.llm);
    if (auto deleted = db::delete_folder(*state.db, path); !deleted) return deleted;
    app.runtime().spawn(
        [&app, path, was_indexing] { cleanup_removed_folder(app, path, was_indexing); });
    return {};
}

}  // namespace

void add_folder_removal_commands(app::HandlerTable& table) {
    table["remove_folder"] = [](const CommandArgs& args, AppHandle& app) -> CommandResult {
        return null_or_error(remove_folder(app, args.text("path")));
    };
}

}  // namespace app_lib::commands
