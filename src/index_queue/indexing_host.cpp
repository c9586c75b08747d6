#include "index_queue/indexing_host.h"

namespace app_lib::index_queue {

void start_vector_fill_and_sweep(IndexingHandles& handles, IndexingHost& host) {
    handles.vector_fill =
        std::make_shared<VectorFill>(VectorFillHandles{.db = handles.db,
                                                       .pipeline = handles.pipeline,
                                                       .vector_store = handles.vector_store,
                                                       .vector_claims = handles.vector_claims,
                                                       .indexing_control = handles.indexing_control,
                                                       .app_mode = handles.app_mode,
                                                       .activity = handles.activity,
                                                       .last_progress = handles.last_progress},
                                     host);
    handles.sweep =
        std::make_shared<Sweep>(SweepHandles{.db = handles.db,
                                             .pipeline = handles.pipeline,
                                             .app_mode = handles.app_mode,
                                             .index_queue = handles.index_queue,
                                             .indexing_control = handles.indexing_control,
                                             .index_changed = handles.index_changed,
                                             .vector_fill = handles.vector_fill},
                                host);
}

indexer::ProgressReporter indexing_progress_reporter(std::shared_ptr<IndexingHost> host) {
    auto last_progress = host->indexing().last_progress;
    return {
        .broadcast =
            [host = std::move(host)](const indexer::IndexingProgress& progress) {
                (void)host->emit("indexing-progress", indexer::to_json(progress));
            },
        .last_progress = std::move(last_progress),
    };
}

void emit_indexing_stage(IndexingHost& host, std::string_view stage) {
    auto& last_progress = *host.indexing().last_progress;
    indexer::IndexingProgress record = last_progress.get().value_or(indexer::IndexingProgress{});
    record.stage = std::string(stage);
    if (stage == "idle" || stage == "complete" || stage == "stopped") record.current_file.reset();
    last_progress.store(record);
    (void)host.emit("indexing-progress", indexer::to_json(record));
}

}  // namespace app_lib::index_queue
