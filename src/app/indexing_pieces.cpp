#include "app/indexing_pieces.h"

namespace app_lib::app {

void build_indexing_pieces(AppState& state, index_queue::IndexingHost& host) {
    state.folder_completion = std::make_shared<index_queue::FolderCompletion>(
        index_queue::CompletionHandles{.db = state.db,
                                       .pipeline = state.pipeline,
                                       .vector_store = state.vector_store,
                                       .watcher = state.watcher,
                                       .text_embedder_loads = state.text_embedder_loads,
                                       .data_dir = state.app_data_dir},
        host.runtime());
    state.vector_fill = std::make_shared<index_queue::VectorFill>(
        index_queue::VectorFillHandles{.db = state.db,
                                       .pipeline = state.pipeline,
                                       .vector_store = state.vector_store,
                                       .vector_claims = state.vector_claims,
                                       .indexing_control = state.indexing_control,
                                       .app_mode = state.app_mode,
                                       .activity = state.activity,
                                       .last_progress = state.last_progress,
                                       .completion = state.folder_completion},
        host);
    state.sweep = std::make_shared<index_queue::Sweep>(
        index_queue::SweepHandles{.db = state.db,
                                  .pipeline = state.pipeline,
                                  .app_mode = state.app_mode,
                                  .index_queue = state.index_queue,
                                  .indexing_control = state.indexing_control,
                                  .index_changed = state.index_changed,
                                  .vector_fill = state.vector_fill},
        host);
}

index_queue::QueueWorkerHandles queue_worker_handles(const AppState& state) {
    return {.db = state.db,
            .pipeline = state.pipeline,
            .index_queue = state.index_queue,
            .indexing_control = state.indexing_control,
            .app_mode = state.app_mode,
            .activity = state.activity,
            .last_progress = state.last_progress,
            .completion = state.folder_completion,
            .vector_fill = state.vector_fill};
}

index_queue::WatcherHandles watcher_handles(const AppState& state) {
    return {.db = state.db,
            .pipeline = state.pipeline,
            .index_changed = state.index_changed,
            .vector_fill = state.vector_fill,
            .sweep = state.sweep};
}

}  // namespace app_lib::app
