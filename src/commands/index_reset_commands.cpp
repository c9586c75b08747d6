// Commands that empty the index. `clear_all_data` wipes everything indexing
// and search produced (folders and history too) and keeps the settings and
// saved views; `clear_index` drops the indexed files and text vectors but
// keeps the folders registered. Also the dismissal of a pending caption
// migration note.
#include <filesystem>
#include <utility>

#include "background_summary/state_ops.h"
#include "commands/command_results.h"
#include "commands/indexing_stop.h"
#include "commands/registry.h"
#include "db/index_maintenance.h"
#include "lib/log.h"
#include "semantic/vector_store/vector_file.h"

namespace app_lib::commands {

namespace {

using app::AppHandle;
using app::CommandArgs;
using app::CommandResult;

constexpr std::string_view kTarget = "app_lib::commands";

void empty_store(semantic::SharedVectorStore& store) {
    store.write([](semantic::vector_store::VectorStore& entries) {
        entries = semantic::vector_store::VectorStore(entries.dimension());
    });
}

// The vector file and its journal, whose segments hold vectors as well.
void remove_vector_file(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    std::filesystem::remove(semantic::vector_store::journal_path(file), ignored);
}

// Writes the emptied store over its file (which drops the journal), so that no
// old vector comes back at the next start; a file that cannot be written is
// deleted instead.
void save_empty_store(semantic::SharedVectorStore& store) {
    empty_store(store);
    if (auto saved = store.save(); !saved) {
        log::warn(kTarget, "Failed to save emptied vectors after clear_all_data: " +
                               saved.error().message());
        if (const auto* file = store.path()) remove_vector_file(*file);
    }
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

    if (auto deleted = db::delete_indexed_data(*state.db); !deleted) return deleted;
    save_empty_store(*state.vector_store);
    save_empty_store(*state.clip_vector_store);
    if (state.index_changed) (*state.index_changed)();
    if (auto compacted = state.db->vacuum_database(); !compacted)
        log::warn(kTarget,
                  "Failed to compact DB after clear_all_data: " + compacted.error().message());

    state.indexing_control->store(indexer::IndexingControl::run);
    state.activity->indexing_active = false;
    state.last_progress->clear();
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
    empty_store(*state.vector_store);
    if (const auto* file = state.vector_store->path()) remove_vector_file(*file);
    if (state.index_changed) (*state.index_changed)();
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
