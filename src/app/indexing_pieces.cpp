/*
 * Connects the indexing pieces to each other through the application state. The build function
 * stores three shared objects in the state, each made from handles already there, and the two
 * handle functions then gather what the queue worker and the watcher need. They read the state as
 * it is at the call, so they belong after the build.
 */
#include "app/indexing_pieces.h"

namespace app_lib::app {

void build_indexing_pieces(AppState& state, index_queue::IndexingHost& host) {
    state.folder_completion = std::make_shared<index_queue::FolderCompletion>(
        index_queue::CompletionHandles{.pipeline = state.pipeline,
                                       .watcher = state.watcher,
                                       .data_dir = state.app_data_dir,
                                       .index_queue = state.index_queue},
        host.runtime());
    // Takes the folder completion stored just above; built before it, the fill would be handed
    // whatever pointer the state held earlier.
    state.vector_fill = std::make_shared<index_queue::VectorFill>(
        index_queue::VectorFillHandles{.pipeline = state.pipeline,
                                       .app_mode = state.app_mode,
                                       .activity = state.activity,
                                       .completion = state.folder_completion},
        host);
    // Comes last because it takes both the vector fill and the completion.
    state.sweep = std::make_shared<index_queue::Sweep>(
        index_queue::SweepHandles{.pipeline = state.pipeline,
                                  .app_mode = state.app_mode,
                                  .index_queue = state.index_queue,
                                  .vector_fill = state.vector_fill,
                                  .completion = state.folder_completion},
        host);
}

// Unlike the watcher's handles, these leave out the sweep and carry the mode and activity.
index_queue::QueueWorkerHandles queue_worker_handles(const AppState& state) {
    return {.pipeline = state.pipeline,
            .index_queue = state.index_queue,
            .app_mode = state.app_mode,
            .activity = state.activity,
            .completion = state.folder_completion,
            .vector_fill = state.vector_fill};
}

index_queue::WatcherHandles watcher_handles(const AppState& state) {
    return {.pipeline = state.pipeline,
            .vector_fill = state.vector_fill,
            .sweep = state.sweep,
            .completion = state.folder_completion};
}

}  // namespace app_lib::app
