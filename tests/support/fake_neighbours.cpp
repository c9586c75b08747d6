#include "support/fake_neighbours.h"

namespace app_lib::test {

timefmt::TimePoint FakeClock::now() {
    std::lock_guard lock(mutex_);
    return timefmt::TimePoint(std::chrono::sys_days(std::chrono::year{2026} / 6 / 1) +
                              std::chrono::hours(12) + elapsed_);
}

std::int64_t FakeClock::local_minute_of_day() {
    std::lock_guard lock(mutex_);
    return local_minute_;
}

std::chrono::steady_clock::time_point FakeClock::monotonic() {
    std::lock_guard lock(mutex_);
    return std::chrono::steady_clock::time_point(elapsed_);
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
    if (on_sleep) on_sleep(count);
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

}  // namespace app_lib::test
