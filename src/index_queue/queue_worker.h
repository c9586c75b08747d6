// The index-queue worker and its ticker: the one task that indexes folders.
// It takes the best eligible entry of the queue (highest folder priority,
// then queue order; not before its scheduled start, not outside its active
// hours, nothing while the app mode is not `active`), runs the folder run on
// it while holding the pipeline, records a complete run in the folder's row,
// attaches the watcher and tells the search, and takes the next. It sleeps
// on the queue's wake-up signal, which the ticker sends every 30 seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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
#include "lib/poison_lock.h"
#include "lib/runtime.h"
#include "tasks/activity.h"
#include "tasks/app_mode.h"

namespace app_lib::index_queue {

class IndexingHost;

// What the worker reads.
struct QueueWorkerHandles {
    std::shared_ptr<db::Database> db;
    std::shared_ptr<PoisonLock<indexer::IndexingPipeline>> pipeline;  // copied for each run
    std::shared_ptr<IndexQueue> index_queue;
    std::shared_ptr<indexer::IndexingSwitch> indexing_control;
    std::shared_ptr<tasks::AppModeCell> app_mode;
    std::shared_ptr<tasks::Activity> activity;
    std::shared_ptr<indexer::LastProgress> last_progress;
    std::shared_ptr<FolderCompletion> completion;
    std::shared_ptr<VectorFill> vector_fill;
};

// The worker's clock, replaced in tests.
struct QueueClock {
    std::function<std::int64_t()> now_unix_ms;
    std::function<std::int64_t()> local_minutes;  // minute of the local day
};
QueueClock system_queue_clock();

struct WorkerOptions {
    std::chrono::milliseconds tick = std::chrono::seconds(30);
    QueueClock clock = system_queue_clock();
};

// The selection step: marks the chosen entry active (broadcasting the list),
// clears a stop left from an earlier run and returns the entry; none when the
// mode forbids indexing or nothing is eligible.
std::optional<IndexQueueItem> pick_next_folder(const QueueWorkerHandles& handles, EventSink& events,
                                               const QueueClock& clock);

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
    std::unique_ptr<runtime::Runtime::IntervalTimer> ticker_;
    std::thread worker_;
};

// Starts the worker and the ticker; the set-up step keeps the result for the
// life of the process.
std::unique_ptr<IndexQueueWorker> start_index_queue_worker(QueueWorkerHandles handles,
                                                           std::shared_ptr<IndexingHost> host,
                                                           WorkerOptions options = {});

}  // namespace app_lib::index_queue
