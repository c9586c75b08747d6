// Takes what indexing stores into the search cache within seconds, without the
// indexing waiting for it: each file stored or removed is noted, and a thread
// of this object's own refreshes the cache in small steps, by time and by
// count: a second after the first change that waits, or at once when many
// files wait, but never sooner after the last step than twice that step took,
// so that the steps over a large index leave most of the processor to the
// work. The thread keeps the search's priority: a lowered one is starved on a
// busy machine, leaving stored files unfound for tens of seconds, while a
// step holds the lock the refreshes of a run's end and of the watcher wait
// for. The search engine owns one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace app_lib::search {

class BackgroundRefresh {
  public:
    using Clock = std::chrono::steady_clock;

    // `refresh` takes a step: it takes in the changes made so far, up to a
    // bound, and tells whether changes are left (the next step then follows
    // as for many files). It runs on this object's thread.
    explicit BackgroundRefresh(std::function<bool()> refresh);
    // Waits for a step under way; changes still waiting are left to the next refresh.
    ~BackgroundRefresh();
    BackgroundRefresh(const BackgroundRefresh&) = delete;
    BackgroundRefresh& operator=(const BackgroundRefresh&) = delete;

    // One file was stored or removed.
    void changed();

  private:
    void run(std::stop_token stop);
    // When the next step may start; under mutex_.
    Clock::time_point due() const;

    const std::function<bool()> refresh_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::size_t waiting_ = 0;                        // files changed since the last step began
    std::optional<Clock::time_point> first_change_;  // of those
    Clock::time_point last_end_{};
    Clock::duration gap_{};
    std::jthread thread_;  // last: it goes first
};

}  // namespace app_lib::search
