// The index-queue worker's clock in tests: a time the test sets, whose reads
// (one by each selection of the worker) tell the test that the worker has
// gone round, so that a test can show what a round leaves undone.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "index_queue/queue_worker.h"

namespace app_lib::test {

class TestQueueClock {
  public:
    explicit TestQueueClock(std::int64_t now_unix_ms);

    // For the worker's options; it shares this clock's time and count.
    index_queue::QueueClock clock() const;
    void set_now(std::int64_t now_unix_ms) { state_->now = now_unix_ms; }
    // True once a selection that began after the call has ended, and with it
    // what the worker does when it takes nothing (false after 30 s).
    bool wait_for_worker_round() const;

  private:
    struct State {
        std::atomic<std::int64_t> now;
        std::atomic<int> reads{0};
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace app_lib::test
