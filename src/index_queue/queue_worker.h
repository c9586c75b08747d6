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

#include "index_queue/index_queue.h"
#include "lib/runtime.h"

namespace app_lib::index_queue {

class IndexingHost;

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
std::optional<IndexQueueItem> pick_next_folder(IndexingHost& app, const QueueClock& clock);

class IndexQueueWorker {
  public:
    IndexQueueWorker(std::shared_ptr<IndexingHost> app, WorkerOptions options);
    // Waits for a folder run in progress to end.
    ~IndexQueueWorker();
    IndexQueueWorker(const IndexQueueWorker&) = delete;
    IndexQueueWorker& operator=(const IndexQueueWorker&) = delete;

  private:
    void run();
    void run_queued_folder(const IndexQueueItem& item, const runtime::CancelFlag& stop);
    void after_complete_run(const std::string& path);

    std::shared_ptr<IndexingHost> app_;
    WorkerOptions options_;
    runtime::CancelFlag stopping_;  // cancelled by the destructor
    std::unique_ptr<runtime::Runtime::IntervalTimer> ticker_;
    std::thread worker_;
};

// Starts the worker and the ticker; the set-up step keeps the result for the
// life of the process.
std::unique_ptr<IndexQueueWorker> start_index_queue_worker(std::shared_ptr<IndexingHost> app,
                                                           WorkerOptions options = {});

}  // namespace app_lib::index_queue
