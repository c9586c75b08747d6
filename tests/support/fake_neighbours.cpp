/*
 * Keeps a time that moves only by request, so that timed code runs without real delays. Wall time
 * and monotonic time both come from `elapsed_` and advance together, while the local minute is
 * separate. Sleeps and waits draw on one budget, `sleeps_left`, which ends a loop that would
 * otherwise run forever.
 */
#include "support/fake_neighbours.h"

namespace app_lib::test {

// The caller must hold `mutex_`; locking it again here would deadlock.
timefmt::TimePoint FakeClock::now_locked() const {
    return timefmt::TimePoint(std::chrono::sys_days(std::chrono::year{2026} / 6 / 1) +
                              std::chrono::hours(12) + elapsed_);
}

timefmt::TimePoint FakeClock::now() {
    std::lock_guard lock(mutex_);
    return now_locked();
}

std::int64_t FakeClock::local_minute_of_day() {
    std::lock_guard lock(mutex_);
    return local_minute_;
}

timefmt::TimePoint FakeClock::next_local_minute(std::int64_t minute) {
    std::lock_guard lock(mutex_);
    // Gives 1 to 1440 minutes, never 0: from minute 720, asking for 780 gives 60, 719 gives 1439,
    // and 720 itself gives a full day. 1440 is added because the remainder of a negative number is
    // negative in C++.
    const std::int64_t ahead = ((minute - local_minute_) % 1440 + 1440 - 1) % 1440 + 1;
    return now_locked() + std::chrono::minutes(ahead);
}

std::chrono::steady_clock::time_point FakeClock::monotonic() {
    std::lock_guard lock(mutex_);
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(elapsed_));
}

bool FakeClock::sleep(std::chrono::milliseconds duration, const runtime::CancelFlag& stop) {
    std::size_t count = 0;
    {
        std::lock_guard lock(mutex_);
        if (stop.is_cancelled() || sleeps_left <= 0) return false;
        --sleeps_left;
        sleeps_.push_back(duration);
        elapsed_ += duration;
        count = sleeps_.size();
    }
    // Called without the lock, so the callback may use the clock, for example advance() or
    // sleeps().
    if (on_sleep) on_sleep(count);
    return true;
}

bool FakeClock::wait(std::optional<timefmt::TimePoint> due, runtime::Notify&,
                     const runtime::CancelFlag& stop) {
    std::lock_guard lock(mutex_);
    if (stop.is_cancelled() || sleeps_left <= 0) return false;
    --sleeps_left;
    waits_.push_back(due);
    // A due time already past leaves the clock alone, so time never runs backwards here.
    if (due && *due > now_locked()) elapsed_ += *due - now_locked();
    return true;
}

void FakeClock::advance(std::chrono::milliseconds duration) {
    std::lock_guard lock(mutex_);
    elapsed_ += duration;
}

std::vector<std::chrono::milliseconds> FakeClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

std::vector<std::optional<timefmt::TimePoint>> FakeClock::waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
}

}  // namespace app_lib::test
