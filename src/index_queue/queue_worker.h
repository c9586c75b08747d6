// The index-queue worker: the one task that indexes folders. It takes the
// best eligible entry of the queue (highest folder priority, then queue
// order; not before its scheduled start, not outside its active hours,
// nothing while the app mode is not `active`), runs the folder run on it,
// records a complete run in the folder's row, attaches the watcher and tells
// the search, and takes the next. With nothing to take it waits on the
// queue's wake-up signal (a queued or promoted folder, a mode switch, edited
// hours), and until the first time at which an entry it passed over becomes
// eligible: a scheduled start or the opening of its active hours.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "db/database.h"
#include "index_queue/folder_completion.h"
#include "index_queue/index_queue.h"
#include "index_queue/vector_fill.h"
#include "indexer/indexing_control.h"
#include "indexer/pipeline.h"
#include "indexer/records.h"
#include "lib/clock.h"
#include "lib/poison_lock.h"
#include "lib/runtime.h"
#include "lib/time.h"
#include "tasks/activity.h"
#include "tasks/app_mode.h"

namespace app_lib::index_queue {

class IndexingHost;

// What the worker reads beside the pipeline, which each run borrows.
struct QueueWorkerHandles {
    std::shared_ptr<indexer::IndexingPipeline> pipeline;
    std::shared_ptr<IndexQueue> index_queue;
    std::shared_ptr<tasks::AppModeCell> app_mode;
    std::shared_ptr<tasks::Activity> activity;
    std::shared_ptr<FolderCompletion> completion;
    std::shared_ptr<VectorFill> vector_fill;
};

struct WorkerOptions {
    Clock* clock = &system_clock();  // replaced in tests; outlives the worker
};

// What a selection gave: the entry taken, or when none was, the first time at
// which an entry passed over becomes eligible by itself (none: only a change
// of the queue, the mode or the hours makes one eligible).
struct Selection {
    std::optional<IndexQueueItem> taken = std::nullopt;
    std::optional<timefmt::TimePoint> retry_at = std::nullopt;
};

// The selection step: marks the chosen entry active (broadcasting the list),
// clears a stop left from an earlier run and returns the entry; none when the
// mode forbids indexing or nothing is eligible.
Selection pick_next_folder(const QueueWorkerHandles& handles, EventSink& events, Clock& clock);

class IndexQueueWorker {
  public:
    // Runs on `host`'s runtime and sends its events to `host`.
    IndexQueueWorker(QueueWorkerHandles handles, std::shared_ptr<IndexingHost> host,
                     WorkerOptions options);
    // Waits for a folder run in progress to end.
    ~IndexQueueWorker();
    IndexQueueWorker(const IndexQueueWorker&) = delete;
    IndexQueueWorker& operator=(const IndexQueueWorker&) = delete;

  private:
    void run();
    void run_queued_folder(const IndexQueueItem& item, const runtime::CancelFlag& stop);

    const QueueWorkerHandles handles_;
    std::shared_ptr<IndexingHost> host_;
    WorkerOptions options_;
    runtime::CancelFlag stopping_;  // cancelled by the destructor
    std::thread worker_;
};

// Starts the worker; the set-up step keeps the result for the life of the
// process.
std::unique_ptr<IndexQueueWorker> start_index_queue_worker(QueueWorkerHandles handles,
                                                           std::shared_ptr<IndexingHost> host,
                                                           WorkerOptions options = {});

}  // namespace app_lib::index_queue
