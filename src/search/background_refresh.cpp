#include "search/background_refresh.h"

#include <algorithm>

namespace app_lib::search {
namespace {

using namespace std::chrono_literals;

// A step waits this long after the first change, so that it takes in the
// files stored meanwhile too; unless this many wait.
constexpr auto kDelay = 1s;
constexpr std::size_t kManyFiles = 256;
// A step follows the last one after twice the time it took, within these.
constexpr BackgroundRefresh::Clock::duration kShortestGap = 250ms;
constexpr BackgroundRefresh::Clock::duration kLongestGap = 3s;

}  // namespace

BackgroundRefresh::BackgroundRefresh(std::function<bool()> refresh)
    : refresh_(std::move(refresh)),
      gap_(kShortestGap),
      thread_([this](std::stop_token stop) { run(stop); }) {}

BackgroundRefresh::~BackgroundRefresh() {
    thread_.request_stop();
    wake_.notify_all();
}

void BackgroundRefresh::changed() {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (!first_change_) first_change_ = Clock::now();
        wake = ++waiting_ == 1 || waiting_ == kManyFiles;
    }
    if (wake) wake_.notify_all();
}

BackgroundRefresh::Clock::time_point BackgroundRefresh::due() const {
    const Clock::time_point after_gap = last_end_ + gap_;
    if (waiting_ >= kManyFiles) return after_gap;
    return std::max(after_gap, *first_change_ + kDelay);
}

void BackgroundRefresh::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (true) {
        if (!wake_.wait(lock, stop, [&] { return waiting_ > 0; })) return;
        // A change that brings the count to `files` brings the time forward.
        while (!stop.stop_requested() && Clock::now() < due()) {
            const Clock::time_point at = due();
            wake_.wait_until(lock, stop, at, [&] { return due() != at || Clock::now() >= at; });
        }
        if (stop.stop_requested()) return;
        waiting_ = 0;
        first_change_.reset();
        lock.unlock();
        const auto started = Clock::now();
        const bool left = refresh_();
        const auto ended = Clock::now();
        lock.lock();
        if (left) {
            waiting_ = std::max(waiting_, kManyFiles);
            if (!first_change_) first_change_ = ended;
        }
        last_end_ = ended;
        gap_ = std::clamp<Clock::duration>(2 * (ended - started), kShortestGap, kLongestGap);
    }
}

}  // namespace app_lib::search
