// A clock whose sleeps return at once and advance its time, recording them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/clock.h"

namespace app_lib::test {

// Starts at 2026-06-01T12:00:00Z, 12:00 local; every sleep advances the
// time, and a wait with a due time advances it to that time; the local time
// of day moves only when set.
class FakeClock final : public Clock {
  public:
    timefmt::TimePoint now() override;
    std::int64_t local_minute_of_day() override;
    // Whole minutes after now, counted from the local minute.
    timefmt::TimePoint next_local_minute(std::int64_t minute) override;
    std::chrono::steady_clock::time_point monotonic() override;
    void advance(std::chrono::milliseconds duration);
    void set_local_minute(std::int64_t minute) { local_minute_ = minute; }
    std::vector<std::chrono::milliseconds> sleeps() const;
    // The due times of the waits (none: a wait for a notification alone).
    std::vector<std::optional<timefmt::TimePoint>> waits() const;

    int sleeps_left = 1000;  // sleeps and waits
    // Called after each sleep with the number of sleeps so far.
    std::function<void(std::size_t)> on_sleep;

  protected:
    // Advances the time; false once `stop` is set or after `sleeps_left` sleeps.
    bool sleep(std::chrono::milliseconds duration, const runtime::CancelFlag& stop) override;
    // Returns at once, as if woken at `due` or notified at once.
    bool wait(std::optional<timefmt::TimePoint> due, runtime::Notify& wake,
              const runtime::CancelFlag& stop) override;

  private:
    timefmt::TimePoint now_locked() const;

    mutable std::mutex mutex_;
    std::chrono::nanoseconds elapsed_{0};
    std::int64_t local_minute_ = 12 * 60;
    std::vector<std::chrono::milliseconds> sleeps_;
    std::vector<std::optional<timefmt::TimePoint>> waits_;
};

}  // namespace app_lib::test
