// The search history's one writer: the search command hands each answered
// search over and goes on at once. Searches wait in a short queue, where a
// repeated query replaces its earlier entry; when the queue is full the oldest
// is dropped, so that searching flat out neither piles up threads nor holds
// the database's connections and write lock from the indexing. One task of the
// command lane writes what is queued, a batch per transaction and at most one
// batch per interval, and ends when the queue is empty.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "db/database.h"
#include "lib/runtime.h"

namespace app_lib::db {

struct HistoryWriterOptions {
    std::size_t queued_searches = 64;
    // Between the starts of two batches, so that others may write meanwhile.
    std::chrono::milliseconds batch_interval = std::chrono::milliseconds(100);
};

class SearchHistoryWriter {
  public:
    SearchHistoryWriter(std::shared_ptr<Database> db, runtime::Runtime& runtime,
                        HistoryWriterOptions options = {});

    // Queues the search, time-stamped now; never waits for the database.
    void record(SearchRecord search);

    // Runs `work` (a deletion of the history) with no batch being written and
    // the queue emptied, so that no search made before it is written after it.
    Status without_pending(const std::function<Status()>& work);

  private:
    struct Queue {
        std::mutex mutex;
        std::deque<SearchRecord> searches;
        bool writing = false;       // a task drains the queue
        std::uint64_t dropped = 0;  // since the last batch
        // Held while a batch is taken and written.
        std::mutex batch;
    };
    static void drain(std::shared_ptr<Queue> queue, std::shared_ptr<Database> db,
                      std::chrono::milliseconds interval);

    std::shared_ptr<Database> db_;
    runtime::Runtime& runtime_;
    HistoryWriterOptions options_;
    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
};

}  // namespace app_lib::db
