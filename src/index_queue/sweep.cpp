#include "index_queue/sweep.h"

#include "index_queue/folder_reconcile.h"
#include "index_queue/indexing_host.h"
#include "indexer/active_hours.h"
#include "lib/log.h"

namespace app_lib::index_queue {
namespace {
constexpr std::string_view kTarget = "app_lib::indexer::sweep";
}  // namespace

void sweep_all_folders(IndexingHost& app, const EmbedderSource& embedder) {
    IndexingHandles& state = app.indexing();
    if (state.app_mode->load() != tasks::AppMode::active) return;
    auto switch_on = state.db->get_setting("watcher_enabled");
    if (switch_on && *switch_on && **switch_on != "true") return;
    if (!state.index_queue->is_empty()) {
        log::info(kTarget, "[sweep] deferred — index queue is busy");
        return;
    }
    auto folders = state.db->list_folders();
    if (!folders) {
        log::warn(kTarget, "[sweep] failed to load folders: " + folders.error().message());
        return;
    }
    for (const db::FolderRow& folder : *folders) {
        if (!folder.enabled || !folder.watcher_enabled || !folder.fully_indexed_at) continue;
        if (state.index_queue->is_folder_queued(folder.path)) continue;
        if (state.indexing_control->load() == indexer::IndexingControl::stop) return;
        if (!indexer::is_within_active_hours(*state.db, folder.path)) {
            log::info(kTarget, "[sweep] " + folder.path + " skipped — outside active hours");
            continue;
        }
        sweep_folder(app, folder.path, embedder);
    }
}

void run_sweep_task(std::shared_ptr<IndexingHost> app) {
    app->runtime().spawn([app = std::move(app)] { sweep_all_folders(*app); });
}

}  // namespace app_lib::index_queue
