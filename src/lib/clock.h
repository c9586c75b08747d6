// The clock of the background loops: wall time, the local time of day, a
// monotonic clock, sleeping and waiting for a due time, behind one interface
// so that tests can run a loop's passes on a clock of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "lib/runtime.h"
#include "lib/time.h"

namespace app_lib {

class Clock {
  public:
    virtual ~Clock() = default;
    virtual timefmt::TimePoint now() = 0;  // UTC
    // Minutes after local midnight: hour * 60 + minute.
    virtual std::int64_t local_minute_of_day() = 0;
    // The first time after now at which the local clock reads `minute`
    // (minutes after midnight, 0 to 1439) and no seconds.
    virtual timefmt::TimePoint next_local_minute(std::int64_t minute) = 0;
    virtual std::chrono::steady_clock::time_point monotonic() = 0;
    // Sleeps `duration`; false, early, once `stop` is set. Never on an event-loop thread.
    bool sleep_for(std::chrono::milliseconds duration, const runtime::CancelFlag& stop) {
        runtime::expect_blocking_wait("Clock::sleep_for");
        return sleep(duration, stop);
    }
    // Waits until `wake` is notified or this clock reaches `due` (none: no
    // due time); false, early, once `stop` is set. Never on an event-loop thread.
    bool wait_until(std::optional<timefmt::TimePoint> due, runtime::Notify& wake,
                    const runtime::CancelFlag& stop) {
        runtime::expect_blocking_wait("Clock::wait_until");
        return wait(due, wake, stop);
    }

  protected:
    virtual bool sleep(std::chrono::milliseconds duration, const runtime::CancelFlag& stop) = 0;
    virtual bool wait(std::optional<timefmt::TimePoint> due, runtime::Notify& wake,
                      const runtime::CancelFlag& stop) = 0;
};

// The machine's clocks.
Clock& system_clock();

// Milliseconds since the Unix epoch; 0 for a time before it.
std::uint64_t unix_ms(timefmt::TimePoint time);

}  // namespace app_lib
