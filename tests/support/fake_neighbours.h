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

// Starts at 2026-06-01T12:00:00Z, 12:00 local; every sleep advances both.
class FakeClock final : public Clock {
  public:
    timefmt::TimePoint now() override;
    std::int64_t local_minute_of_day() override;
    std::chrono::steady_clock::time_point monotonic() override;
    void advance(std::chrono::milliseconds duration);
    void set_local_minute(std::int64_t minute) { local_minute_ = minute; }
    std::vector<std::chrono::milliseconds> sleeps() const;

    int sleeps_left = 1000;
    // Called after each sleep with the number of sleeps so far.
    std::function<void(std::size_t)> on_sleep;

  protected:
    // Advances the time; false once `stop` is set or after `sleeps_left` sleeps.
    bool sleep(std::chrono::milliseconds duration, const runtime::CancelFlag& stop) override;

  private:
    mutable std::mutex mutex_;
    std::chrono::milliseconds elapsed_{0};
    std::int64_t local_minute_ = 12 * 60;
    std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace app_lib::test
