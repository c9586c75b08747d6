#include "index_queue/sweep.h"

#include "index_queue/folder_reconcile.h"
#include "index_queue/index_queue.h"
#include "index_queue/indexing_host.h"
#include "indexer/active_hours.h"
#include "lib/log.h"

namespace app_lib::index_queue {
namespace {
constexpr std::string_view kTarget = "app_lib::indexer::sweep";
}  // namespace

SweepPass sweep_all_folders(IndexingHost& app) {
    IndexingHandles& state = app.indexing();
    if (state.app_mode->load() != tasks::AppMode::active) return SweepPass::done;
    auto switch_on = state.db->get_setting("watcher_enabled");
    if (switch_on && *switch_on && **switch_on != "true") return SweepPass::done;
    if (!state.index_queue->is_empty()) {
        log::info(kTarget, "[sweep] deferred — index queue is busy");
        return SweepPass::gave_way;
    }
    auto folders = state.db->list_folders();
    if (!folders) {
        log::warn(kTarget, "[sweep] failed to load folders: " + folders.error().message());
        return SweepPass::done;
    }
    SweepPass pass = SweepPass::done;
    for (const db::FolderRow& folder : *folders) {
        if (!folder.enabled || !folder.watcher_enabled || !folder.fully_indexed_at) continue;
        if (state.index_queue->is_folder_queued(folder.path)) {
            pass = SweepPass::gave_way;
            continue;
        }
        // A stop ends the work asked for, given way or not.
        if (state.indexing_control->load() == indexer::IndexingControl::stop)
            return SweepPass::done;
        if (!indexer::is_within_active_hours(*state.db, folder.path)) {
            log::info(kTarget, "[sweep] " + folder.path + " skipped — outside active hours");
            continue;
        }
        if (sweep_folder(app, folder.path) == ReconcileEnd::gave_way) pass = SweepPass::gave_way;
    }
    return pass;
}

void run_sweep_task(std::shared_ptr<IndexingHost> app) {
    app->runtime().spawn([app = std::move(app)] { sweep_all_folders(*app); });
}

void sweep_after_start(IndexingHost& app, const runtime::CancelFlag& stop) {
    const IndexQueue& queue = *app.indexing().index_queue;
    const auto empty = [](const std::vector<IndexQueueItem>& entries) { return entries.empty(); };
    while (queue.wait(empty, stop)) {
        if (sweep_all_folders(app) == SweepPass::done) return;
    }
}

}  // namespace app_lib::index_queue
