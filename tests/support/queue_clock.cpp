/*
 * Gives the queue worker a clock that moves when the test says so. The worker's wait publishes its
 * wake and due time under the mutex and counts itself, then blocks without a time limit of its
 * own. Setting the time notifies that wake once the due time is reached, and a test can follow
 * rounds through the count.
 */
#include "support/queue_clock.h"

#include "support/eventually.h"

namespace app_lib::test {

TestQueueClock::TestQueueClock(std::int64_t now_unix_ms, std::int64_t local_minute)
    : now_(now_unix_ms), local_minute_(local_minute) {}

timefmt::TimePoint TestQueueClock::now() {
    return timefmt::from_unix_ms(now_);
}

timefmt::TimePoint TestQueueClock::next_local_minute(std::int64_t minute) {
    // Yields 1 to 1440 minutes. From 1380 to minute 60 the difference of -1320 becomes 120; the
    // current minute itself becomes 1440, a full day ahead, not 0.
    const std::int64_t ahead = ((minute - local_minute_) % 1440 + 1440 - 1) % 1440 + 1;
    return timefmt::from_unix_ms(now_) + std::chrono::minutes(ahead);
}

std::chrono::steady_clock::time_point TestQueueClock::monotonic() {
    return std::chrono::steady_clock::now();
}

void TestQueueClock::set_now(std::int64_t now_unix_ms, std::int64_t local_minute) {
    std::lock_guard lock(mutex_);
    now_ = now_unix_ms;
    local_minute_ = local_minute;
    if (waiting_ && due_ && *due_ <= timefmt::from_unix_ms(now_unix_ms)) waiting_->notify_one();
}

bool TestQueueClock::wait_for_worker_round(index_queue::IndexQueue& queue) const {
    // Read before the wake, or a quick round could be counted already and the test would wait for
    // another.
    const int waits = waits_;
    queue.wake();
    return eventually([&] { return waits_ > waits; });
}

std::optional<timefmt::TimePoint> TestQueueClock::last_due() const {
    std::lock_guard lock(mutex_);
    return due_;
}

bool TestQueueClock::sleep(std::chrono::milliseconds duration, const runtime::CancelFlag& stop) {
    return stop.wait_for(duration);
}

bool TestQueueClock::wait(std::optional<timefmt::TimePoint> due, runtime::Notify& wake,
                          const runtime::CancelFlag& stop) {
    {
        std::lock_guard lock(mutex_);
        waiting_ = &wake;
        due_ = due;
        ++waits_;
        // A due time already reached would see no later set_now, so the wait notifies itself.
        if (due && *due <= timefmt::from_unix_ms(now_)) wake.notify_one();
    }
    const bool go_on = wake.wait_until(std::nullopt, stop);
    // due_ is kept for last_due, but the pointer is cleared so that set_now does not notify a wait
    // that is over.
    std::lock_guard lock(mutex_);
    waiting_ = nullptr;
    return go_on;
}

}  // namespace app_lib::test
