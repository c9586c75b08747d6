// Fakes of the subsystems the application shell reaches through narrow
// interfaces (the language model) and a clock whose sleeps return
// at once and advance its time. Each records what it was asked to do.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/neighbours.h"
#include "lib/clock.h"

namespace app_lib::test {

class FakeLanguageModel final : public app::LanguageModel {
  public:
    bool is_loaded() override { return loaded; }
    void unload() override {
        loaded = false;
        ++unloads;
    }
    std::optional<std::chrono::nanoseconds> idle_time() override;
    bool keep_loaded() override { return keep; }
    void cancel_background_generation() override { ++background_cancels; }
    void cancel_interactive_generation() override { ++interactive_cancels; }
    void set_profile(const std::string& value) override { profile = value; }

    std::atomic<bool> loaded{false};
    std::atomic<bool> keep{false};
    std::chrono::nanoseconds idle{0};
    std::atomic<int> unloads{0};
    std::atomic<int> background_cancels{0};
    std::atomic<int> interactive_cancels{0};
    std::string profile;
};

// Starts at 2026-06-01T12:00:00Z, 12:00 local; every sleep advances both.
class FakeClock final : public Clock {
  public:
    timefmt::TimePoint now() override;
    std::int64_t local_minute_of_day() override;
    std::chrono::steady_clock::time_point monotonic() override;
    // Advances the time; false once `stop` is set or after `sleeps_left` sleeps.
    bool sleep_for(std::chrono::milliseconds duration, const runtime::CancelFlag& stop) override;

    void advance(std::chrono::milliseconds duration);
    void set_local_minute(std::int64_t minute) { local_minute_ = minute; }
    std::vector<std::chrono::milliseconds> sleeps() const;

    int sleeps_left = 1000;
    // Called after each sleep with the number of sleeps so far.
    std::function<void(std::size_t)> on_sleep;

  private:
    mutable std::mutex mutex_;
    std::chrono::milliseconds elapsed_{0};
    std::int64_t local_minute_ = 12 * 60;
    std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace app_lib::test
