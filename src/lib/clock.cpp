/*
 * Implements the clock interface on the system's wall and steady clocks, and hands sleeping and
 * waiting on to the stop flag and the notifier. The base class runs the event-loop check before
 * either wait reaches this class. One stateless object serves all callers of system_clock().
 */
#include "lib/clock.h"

#include <ctime>

namespace app_lib {

namespace {

std::tm local_time(std::time_t at) {
    std::tm local{};
    localtime_r(&at, &local);
    return local;
}

class SystemClock final : public Clock {
  public:
    timefmt::TimePoint now() override { return timefmt::Clock::now(); }

    std::int64_t local_minute_of_day() override {
        const std::tm local = local_time(std::time(nullptr));
        return local.tm_hour * 60 + local.tm_min;
    }

    // For minute 450 (07:30) asked at 08:00, today's reading has passed, so tomorrow's is
    // returned; at exactly 07:30 too, as the comparison is strict.
    timefmt::TimePoint next_local_minute(std::int64_t minute) override {
        const std::time_t now = std::time(nullptr);
        const std::tm today = local_time(now);
        // mktime places the reading on the right side of a daylight-saving change.
        const auto reading = [&](int days_ahead) {
            std::tm at = today;
            // A day past the month's end is fine: mktime turns 32 January into 1 February.
            at.tm_mday += days_ahead;
            at.tm_hour = static_cast<int>(minute / 60);
            at.tm_min = static_cast<int>(minute % 60);
            at.tm_sec = 0;
            at.tm_isdst = -1;
            return std::mktime(&at);
        };
        const std::time_t today_at = reading(0);
        return timefmt::TimePoint(std::chrono::seconds(today_at > now ? today_at : reading(1)));
    }

    std::chrono::steady_clock::time_point monotonic() override {
        return std::chrono::steady_clock::now();
    }

  protected:
    bool sleep(std::chrono::milliseconds duration, const runtime::CancelFlag& stop) override {
        return stop.wait_for(duration);
    }

    bool wait(std::optional<timefmt::TimePoint> due, runtime::Notify& wake,
              const runtime::CancelFlag& stop) override {
        return wake.wait_until(due, stop);
    }
};

}  // namespace

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

std::uint64_t unix_ms(timefmt::TimePoint time) {
    const auto ms = timefmt::to_unix_ms(time);
    // A negative count would wrap to a huge unsigned value.
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace app_lib
