// The hook through which index changes reach the search: a complete folder
// run of the queue and the maintenance jobs that rewrite many files ask for a
// refresh of everything; a watcher batch and a sweep that changed files ask
// for those files only; and each file stored or removed, whatever stored it,
// asks for a refresh soon, which the caller does not wait for. The search
// engine fills it; until then a call does nothing.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace app_lib::db {

class IndexChangedHook {
  public:
    using RefreshFiles = std::function<void(std::vector<std::string>)>;

    // Without `refresh_files`, a change of some files refreshes everything.
    void set(std::function<void()> refresh, RefreshFiles refresh_files = {},
             std::function<void()> refresh_soon = {}) {
        std::lock_guard lock(mutex_);
        refresh_ = std::move(refresh);
        refresh_files_ = std::move(refresh_files);
        refresh_soon_ = std::move(refresh_soon);
    }

    // The refreshes run outside the lock, so that they may take as long as they need.
    void operator()() const {
        std::function<void()> refresh;
        {
            std::lock_guard lock(mutex_);
            refresh = refresh_;
        }
        if (refresh) refresh();
    }

    // The files of `paths` (as stored) were re-indexed or removed.
    void files_changed(std::vector<std::string> paths) const {
        if (paths.empty()) return;
        std::function<void()> refresh;
        RefreshFiles refresh_files;
        {
            std::lock_guard lock(mutex_);
            refresh = refresh_;
            refresh_files = refresh_files_;
        }
        if (refresh_files) {
            refresh_files(std::move(paths));
        } else if (refresh) {
            refresh();
        }
    }

    // One file was stored or removed: searches see it within seconds.
    void file_changed() const {
        std::function<void()> refresh_soon;
        {
            std::lock_guard lock(mutex_);
            refresh_soon = refresh_soon_;
        }
        if (refresh_soon) refresh_soon();
    }

  private:
    mutable std::mutex mutex_;
    std::function<void()> refresh_;
    RefreshFiles refresh_files_;
    std::function<void()> refresh_soon_;
};

}  // namespace app_lib::db
