#include "index_queue/indexing_host.h"

namespace app_lib::index_queue {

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
