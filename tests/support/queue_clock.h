// The index-queue worker's clock in tests: a time the test sets, and the
// worker's waits, which tell the test that the worker has gone round, so that
// a test can show what a round leaves undone. A wait for a due time ends when
// the test sets the time to it (or later).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "index_queue/index_queue.h"
#include "lib/clock.h"

namespace app_lib::test {

class TestQueueClock final : public Clock {
  public:
    explicit TestQueueClock(std::int64_t now_unix_ms, std::int64_t local_minute = 12 * 60);

    timefmt::TimePoint now() override;
    std::int64_t local_minute_of_day() override { return local_minute_; }
    // Whole minutes after now, counted from the local minute.
    timefmt::TimePoint next_local_minute(std::int64_t minute) override;
    std::chrono::steady_clock::time_point monotonic() override;

    // Sets the time and the local minute; a wait whose due time has come ends.
    void set_now(std::int64_t now_unix_ms, std::int64_t local_minute);
    void set_now(std::int64_t now_unix_ms) { set_now(now_unix_ms, local_minute_); }
    // Wakes the worker and waits until it waits again, its round over: the
    // selection and what it does when it takes nothing (false after 30 s).
    bool wait_for_worker_round(index_queue::IndexQueue& queue) const;
    // The due time of the wait under way or the last one; none: a wait for a
    // notification alone, or no wait yet.
    std::optional<timefmt::TimePoint> last_due() const;
    int waits() const { return waits_; }  // begun so far

  protected:
    bool sleep(std::chrono::milliseconds duration, const runtime::CancelFlag& stop) override;
    bool wait(std::optional<timefmt::TimePoint> due, runtime::Notify& wake,
              const runtime::CancelFlag& stop) override;

  private:
    std::atomic<std::int64_t> now_;
    std::atomic<std::int64_t> local_minute_;
    std::atomic<int> waits_{0};  // begun
    mutable std::mutex mutex_;
    runtime::Notify* waiting_ = nullptr;  // the wake of the wait under way
    std::optional<timefmt::TimePoint> due_;
};

}  // namespace app_lib::test
