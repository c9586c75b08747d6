// The hook through which index changes reach the search: a complete folder
// run of the queue, a watcher batch and a sweep that changed files each call
// it, and the search engine fills it with the drop and refill of its caches.
// Until it is filled a call does nothing.
#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace app_lib::index_queue {

class IndexChangedHook {
  public:
    void set(std::function<void()> refresh) {
        std::lock_guard lock(mutex_);
        refresh_ = std::move(refresh);
    }

    // Runs the refresh outside the lock, so that it may take as long as it needs.
    void operator()() const {
        std::function<void()> refresh;
        {
            std::lock_guard lock(mutex_);
            refresh = refresh_;
        }
        if (refresh) refresh();
    }

  private:
    mutable std::mutex mutex_;
    std::function<void()> refresh_;
};

}  // namespace app_lib::index_queue
