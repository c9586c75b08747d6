// The sweep: one pass over the watched folders that reconciles each with the
// disk (folder_reconcile.h). Started, as a task nobody waits for, when the
// global watcher switch is turned on, when the app mode returns to `active`
// and once after every start; it gives way to the index queue.
#pragma once

#include <memory>

#include "lib/runtime.h"

namespace app_lib::index_queue {

class IndexingHost;

// Whether a pass reconciled what it should, or gave way to the index queue
// somewhere (it was busy, held one of the folders, or gained an entry midway).
enum class SweepPass { done, gave_way };

// Never fails. Does nothing unless the mode is `active`, the setting
// `watcher_enabled` is "true" (or missing) and the index queue is empty; then
// reconciles every enabled, watched, fully indexed folder that is not queued,
// in path order, until a stop.
SweepPass sweep_all_folders(IndexingHost& app);

// Runs sweep_all_folders as a task of its own on the state's runtime.
void run_sweep_task(std::shared_ptr<IndexingHost> app);

// Once after a start, with the watcher attached: brings the watched folders in
// line with the changes made while the program was not running or lost in a
// crash (inside the watcher's window, or mid-batch). While the index queue is
// busy it waits for the queue to empty, and it passes again after a pass that
// gave way to the queue; it ends at `stop`, at once also while it waits.
void sweep_after_start(IndexingHost& app, const runtime::CancelFlag& stop);

}  // namespace app_lib::index_queue
