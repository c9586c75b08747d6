// The shared indexing switch that commands, the tray and the app-mode switch
// write and background indexing obeys: a folder run and the vector fill
// between their steps (a pause waits, a stop ends the work), the sweep at a
// stop only. Its waits wake at once when it is switched.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace app_lib::indexer {

enum class IndexingControl : std::uint8_t { run = 0, pause = 1, stop = 2 };

class IndexingSwitch {
  public:
    explicit IndexingSwitch(IndexingControl position = IndexingControl::run)
        : position_(position) {}

    // Read without a lock: every step of the work reads it.
    IndexingControl load() const { return position_.load(); }
    void store(IndexingControl position);
    // A stop whose folder run goes back to the queue once it has ended (the
    // app mode left `active` under it).
    void stop_and_requeue();
    // A stop left from an earlier run goes back to run; a pause stays.
    void clear_stop();
    // Whether the run that just ended is to be queued again; asks only once.
    bool take_requeue();
    bool requeue_asked() const { return requeue_.load(); }

    // Waits while the switch reads pause; the position it then reads (run or
    // stop). Never on an event-loop thread.
    IndexingControl wait_while_paused() const;
    // Waits until `deadline`; false, early, at a stop.
    bool wait_unless_stopped(std::chrono::steady_clock::time_point deadline) const;

  private:
    std::atomic<IndexingControl> position_;
    std::atomic<bool> requeue_{false};
    // Written under the lock, so that a waiter between its check and its wait sees it.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
};

}  // namespace app_lib::indexer
