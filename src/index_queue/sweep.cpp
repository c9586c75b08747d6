/*
 * Hands the eligible folder rows to reconcile_folder one after another and yields to the index
 * queue. all_folders makes a single pass and tells whether it gave way; after_start repeats it
 * until a pass is done, while spawn runs it once and drops that answer.
 */
#include "index_queue/sweep.h"

#include "index_queue/index_queue.h"
#include "indexer/active_hours.h"
#include "lib/log.h"

namespace app_lib::index_queue {
namespace {
constexpr std::string_view kTarget = "app_lib::indexer::sweep";
}  // namespace

SweepPass Sweep::all_folders() {
    const SweepHandles& state = handles_;
    if (state.app_mode->load() != tasks::AppMode::active) return SweepPass::done;
    auto switch_on = state.pipeline->db->get_setting("watcher_enabled");
    // A setting that is missing or cannot be read counts as on; only a stored value other than
    // "true" ends the pass here.
    if (switch_on && *switch_on && **switch_on != "true") return SweepPass::done;
    if (!state.index_queue->is_empty()) {
        log::info(kTarget, "[sweep] deferred — index queue is busy");
        return SweepPass::gave_way;
    }
    auto folders = state.pipeline->db->list_folders();
    if (!folders) {
        log::warn(kTarget, "[sweep] failed to load folders: " + folders.error().message());
        return SweepPass::done;
    }
    const runtime::CancelFlag stop = state.pipeline->indexing_control->stop_flag();
    SweepPass pass = SweepPass::done;
    for (const db::FolderRow& row : *folders) {
        if (!row.enabled || !row.watcher_enabled || !row.fully_indexed_at) continue;
        if (state.index_queue->is_folder_queued(row.path)) {
            // The other folders still get their turn; the result only makes after_start come back
            // once the queue is empty.
            pass = SweepPass::gave_way;
            continue;
        }
        // A stop ends the work asked for, given way or not.
        if (stop.is_cancelled()) return SweepPass::done;
        if (!indexer::is_within_active_hours(*state.pipeline->db, row.path)) {
            log::info(kTarget, "[sweep] " + row.path + " skipped — outside active hours");
            // Leaves `pass` as it was: closed hours alone do not make after_start repeat.
            continue;
        }
        if (folder(row.path) == ReconcileEnd::gave_way) pass = SweepPass::gave_way;
    }
    return pass;
}

ReconcileEnd Sweep::folder(const std::string& path) {
    return reconcile_folder(handles_, events_, path);
}

void Sweep::spawn(const std::shared_ptr<Sweep>& sweep, runtime::Runtime& runtime) {
    // The captured pointer keeps the sweep alive until its pass ends.
    runtime.spawn([sweep] { sweep->all_folders(); });
}

void Sweep::after_start(const runtime::CancelFlag& stop) {
    const auto empty = [](const std::vector<IndexQueueItem>& entries) { return entries.empty(); };
    while (handles_.index_queue->wait(empty, stop)) {
        if (all_folders() == SweepPass::done) return;
    }
}

}  // namespace app_lib::index_queue
