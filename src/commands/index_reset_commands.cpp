// Commands that empty the index. `clear_all_data` wipes everything indexing
// and search produced (folders and history too) and keeps the settings and
// saved views; `clear_index` drops the indexed files and their vectors but
// keeps the folders registered. Both leave no file of the data folder holding
// anything of what was indexed. Also the dismissal of a pending caption
// migration note.
#include <utility>

#include "background_summary/state_ops.h"
#include "commands/command_results.h"
#include "commands/indexing_stop.h"
#include "commands/registry.h"
#include "db/index_maintenance.h"
#include "lib/log.h"

namespace app_lib::commands {

namespace {

using app::AppHandle;
using app::CommandArgs;
using app::CommandResult;

constexpr std::string_view kTarget = "app_lib::commands";

// Once the rows are deleted, the files derived from them go: both vector
// files with their journals (the image vectors too: they belong to the
// files gone), the keyword index and the chunk texts, and whatever writes cut
// short or set aside left of them.
void forget_index(app::AppState& state) {
    state.pipeline->vector_store->forget();
    state.pipeline->clip_vector_store->forget();
    if (state.search_engine)
        if (auto rebuilt = state.search_engine->forget_index(); !rebuilt)
            log::warn(kTarget,
                      "Failed to rebuild the emptied search index: " + rebuilt.error().message());
}

void cancel_running_search(app::AppState& state) {
    auto slot = state.search_cancel->lock();
    if (auto flag = std::exchange(*slot, std::nullopt)) flag->cancel();
}

json::OrderedJson reset_progress_payload() {
    return {{"current_file", nullptr}, {"estimated_remaining_secs", 0}, {"files_processed", 0},
            {"files_total", 0},        {"progress_percent", 0.0},       {"stage", "idle"}};
}

Status clear_all_data(AppHandle& app) {
    auto& state = app.state();
    llm::cancel_background_generation(state.llm);
    llm::cancel_interactive_generation(state.llm);
    cancel_running_search(state);
    const auto stopped = stop_active_runs(app, {.clear_pending = true});
    if (auto watcher = state.watcher->lock(); *watcher) (*watcher)->unwatch_all_folders();
    // A run still inside a file would write it into the emptied index.
    if (!wait_for_runs_to_end(state, stopped))
        log::warn(kTarget, "clear_all_data: a folder run did not end in time");

    if (auto deleted = state.search_history->without_pending(
            [&] { return db::delete_indexed_data(*state.db); });
        !deleted)
        return deleted;
    forget_index(state);
    if (auto compacted = state.db->vacuum_database(); !compacted)
        log::warn(kTarget,
                  "Failed to compact DB after clear_all_data: " + compacted.error().message());

    state.pipeline->indexing_control->store(indexer::IndexingControl::run);
    state.activity->set_indexing_active(false);
    state.pipeline->last_progress->clear();
    background_summary::reset_summary_progress(app, *state.summary_state);
    (void)app.emit("indexing-progress", reset_progress_payload());
    (void)app.emit("data-cleared", json::OrderedJson(nullptr));
    log::info(kTarget, fmt::format("clear_all_data: wiped indexed content; preserved settings + "
                                   "saved_views; cancelled {} active queue path(s)",
                                   stopped.size()));
    return {};
}

Status clear_index(app::AppState& state) {
    if (auto watcher = state.watcher->lock(); *watcher) (*watcher)->unwatch_all_folders();
    if (auto cleared = db::clear_index_rows(*state.db); !cleared) return cleared;
    forget_index(state);
    if (auto emptied = state.db->empty_write_ahead_log(); !emptied)
        log::warn(kTarget, "Failed to empty the database's log after clear_index: " +
                               emptied.error().message());
    return {};
}

}  // namespace

void add_index_reset_commands(app::HandlerTable& table) {
    table["clear_all_data"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        return null_or_error(clear_all_data(app));
    };
    table["clear_index"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        return null_or_error(clear_index(app.state()));
    };
    table["dismiss_pending_migration"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        return null_or_error(app.state().db->set_setting("pending_migration", ""));
    };
}

}  // namespace app_lib::commands
