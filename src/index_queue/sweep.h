// The sweep: one pass over the watched folders that reconciles each with the
// disk (folder_reconcile.h). Started, as a task nobody waits for, when the
// global watcher switch is turned on and when the app mode returns to
// `active`; it gives way to the index queue.
#pragma once

#include <memory>

#include "index_queue/index_writer.h"

namespace app_lib::index_queue {

class IndexingHost;

// Never fails. Does nothing unless the mode is `active`, the setting
// `watcher_enabled` is "true" (or missing) and the index queue is empty; then
// reconciles every enabled, watched, fully indexed folder that is not queued,
// in path order, until a stop.
void sweep_all_folders(IndexingHost& app, const EmbedderSource& embedder = {});

// Runs sweep_all_folders as a task of its own on the state's runtime.
void run_sweep_task(std::shared_ptr<IndexingHost> app);

}  // namespace app_lib::index_queue
