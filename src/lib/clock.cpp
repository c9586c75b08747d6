#include "lib/clock.h"

#include <ctime>

namespace app_lib {

namespace {

class SystemClock final : public Clock {
  public:
    timefmt::TimePoint now() override { return timefmt::Clock::now(); }

    std::int64_t local_minute_of_day() override {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return local.tm_hour * 60 + local.tm_min;
    }

    std::chrono::steady_clock::time_point monotonic() override {
        return std::chrono::steady_clock::now();
    }

  protected:
    bool sleep(std::chrono::milliseconds duration, const runtime::CancelFlag& stop) override {
        return stop.wait_for(duration);
    }
};

}  // namespace

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

std::uint64_t unix_ms(timefmt::TimePoint time) {
    const auto ms = timefmt::to_unix_ms(time);
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace app_lib
