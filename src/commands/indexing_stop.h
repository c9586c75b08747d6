// Stopping folder runs, shared by the commands that stop indexing, remove a
// folder or wipe the index. The stop is written while the index queue's lock
// is held, the same lock under which the queue worker takes an entry and
// clears an old stop, so a stop never lands on the run it was not meant for
// and never gets erased by the start of the run it was meant for.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.h"

namespace app_lib::commands {

struct StopRequest {
    // Stop only when an active entry of this path is found; none: always stop
    // (the queue worker clears the stop when it starts its next folder).
    std::optional<std::string> only_path = std::nullopt;
    // Also drop every waiting entry (broadcasting the queue).
    bool clear_pending = false;
};

// Writes the stop as asked and returns the paths of the active entries it
// stops, in queue order.
std::vector<std::string> stop_active_runs(app::AppHandle& app, const StopRequest& request);

// After a stop: the folder rows are neither resumed at the next start nor
// counted as fully indexed. Failed updates are dropped.
void mark_runs_unfinished(db::Database& db, const std::vector<std::string>& paths);

// Waits until the queue worker has ended the runs of `paths` (the run under
// way ends after its current file), at most `limit`. False when time ran out.
bool wait_for_runs_to_end(app::AppState& state, const std::vector<std::string>& paths,
                          std::chrono::milliseconds limit = std::chrono::seconds(90));

}  // namespace app_lib::commands
