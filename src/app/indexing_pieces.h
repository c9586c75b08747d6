// The pieces of the indexing work over the application state: each is given
// the few handles it reads, taken from the state here and nowhere else. Set-up
// builds the pieces that the others share; start-up and tests start the queue
// worker and the watcher over the handles these give.
#pragma once

#include "app/app_state.h"
#include "index_queue/file_watcher.h"
#include "index_queue/indexing_host.h"
#include "index_queue/queue_worker.h"

namespace app_lib::app {

// The last step of building the state, with every other handle in place: the
// folder completion, the vector fill and the sweep, run by `host`, which holds
// `state` and outlives them.
void build_indexing_pieces(AppState& state, index_queue::IndexingHost& host);

index_queue::QueueWorkerHandles queue_worker_handles(const AppState& state);
index_queue::WatcherHandles watcher_handles(const AppState& state);

}  // namespace app_lib::app
