// Ends the application's file watcher before the application itself: a batch
// in progress holds the application, and would otherwise be the last to let
// it go, on the watcher's own thread, or still be working when the test
// program ends.
#pragma once

#include <memory>
#include <utility>

#include "app/app_state.h"

namespace app_lib::test {

inline void stop_file_watcher(app::AppState& state) {
    if (!state.watcher) return;
    // Joined outside the slot's lock: the batch may be waiting for it.
    std::unique_ptr<index_queue::FileWatcher> watcher = std::move(*state.watcher->lock());
    watcher.reset();
}

}  // namespace app_lib::test
