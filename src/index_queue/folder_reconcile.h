// The reconcile of one watched folder with the disk, after a time in which
// the watcher did not report its changes: indexes the files that are new or
// were modified after they were indexed through the file indexer (as the
// watcher does), removes the files that are gone,
// saves the vector files when anything changed and reports "sweeping"
// progress, ending "idle", or "error" with what it could not store and why.
// It gives way to the index queue and obeys a stop. Run by the
// sweep for each qualifying folder, by a folder's watcher switch, and by the
// watcher when changes were lost.
#pragma once

#include <memory>
#include <string>

#include "db/database.h"
#include "db/index_changed.h"
#include "index_queue/folder_completion.h"
#include "index_queue/index_queue.h"
#include "index_queue/vector_fill.h"
#include "indexer/indexing_control.h"
#include "indexer/pipeline.h"
#include "lib/event_sink.h"
#include "lib/poison_lock.h"
#include "tasks/app_mode.h"

namespace app_lib::index_queue {

// What the sweep and the reconcile of a folder read beside the pipeline.
struct SweepHandles {
    std::shared_ptr<indexer::IndexingPipeline> pipeline;
    std::shared_ptr<tasks::AppModeCell> app_mode;
    std::shared_ptr<IndexQueue> index_queue;
    std::shared_ptr<VectorFill> vector_fill;  // asked for when files changed
    // A reconcile that could not store its files leaves its folder to a run,
    // as a run that could not does.
    std::shared_ptr<FolderCompletion> completion;
};

// How the reconcile of a folder ended.
enum class ReconcileEnd {
    complete,  // the index of the folder agrees with the disk
    gave_way,  // the folder is queued, or the queue gained an entry midway
    skipped,   // not now: another app mode, outside its active hours, not fully
               // indexed, or the folder cannot be read
    stopped,   // by the indexing control, which leaves the folder marked for indexing
    // Files or their vectors could not be stored: the folder is fully
    // indexed no more, and a run stores them.
    incomplete,
};

// Never fails: every failure is logged. The "sweeping" progress goes to `events`.
ReconcileEnd reconcile_folder(const SweepHandles& handles, EventSink& events,
                              const std::string& folder);

}  // namespace app_lib::index_queue
