/*
 * Stops folder runs by writing a shared stop while looking through the queue's entries. The paths
 * it collects are the link between the steps: callers stop first, then hand the same paths on to
 * wait for those runs or to mark their folders unfinished.
 */
#include "commands/indexing_stop.h"

#include <algorithm>

namespace app_lib::commands {

using index_queue::IndexQueueItem;

std::vector<std::string> stop_active_runs(app::AppHandle& app, const StopRequest& request) {
    app::AppState& state = app.state();
    std::vector<std::string> stopped;
    auto write_stop = [&](const std::vector<IndexQueueItem>& entries) {
        for (const IndexQueueItem& item : entries) {
            if (item.status == "active" && (!request.only_path || item.path == *request.only_path))
                stopped.push_back(item.path);
        }
        // Without `only_path` the stop is written even if nothing is active; with it, only after a
        // match, so another folder's run goes on.
        if (!request.only_path || !stopped.empty())
            state.pipeline->indexing_control->store(indexer::IndexingControl::stop);
    };
    if (request.clear_pending) {
        state.index_queue->clear_pending(app, write_stop);
    } else {
        state.index_queue->inspect(write_stop);
    }
    return stopped;
}

void mark_runs_unfinished(db::Database& db, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        (void)db.set_folder_indexing_in_progress(path, false);
        (void)db.clear_folder_fully_indexed(path);
    }
}

bool wait_for_runs_to_end(app::AppState& state, const std::vector<std::string>& paths,
                          std::chrono::milliseconds limit) {
    // The worker ends a run by taking its entry out of the queue or putting it back.
    return state.index_queue->wait_until(
        [&](const std::vector<IndexQueueItem>& entries) {
            // Holds at once for an empty queue or no paths. An entry put back as waiting no longer
            // counts, as only active ones do.
            return std::ranges::none_of(entries, [&](const IndexQueueItem& item) {
                return item.status == "active" &&
                       std::ranges::find(paths, item.path) != paths.end();
            });
        },
        std::chrono::steady_clock::now() + limit);
}

}  // namespace app_lib::commands
