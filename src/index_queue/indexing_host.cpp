/*
 * Turns indexing progress into JSON events, and keeps the latest record in a shared cell so that a
 * bare change of stage can go out again with the counts already reached.
 */
#include "index_queue/indexing_host.h"

namespace app_lib::index_queue {

indexer::ProgressReporter indexing_progress_reporter(
    std::shared_ptr<EventSink> events, std::shared_ptr<indexer::LastProgress> last_progress) {
    // The lambda owns a share of the sink, which therefore lives at least as long as the reporter.
    return {
        .broadcast =
            [events = std::move(events)](const indexer::IndexingProgress& progress) {
                (void)events->emit("indexing-progress", indexer::to_json(progress));
            },
        .last_progress = std::move(last_progress),
    };
}

void emit_indexing_stage(EventSink& events, indexer::LastProgress& last_progress,
                         std::string_view stage) {
    indexer::IndexingProgress record = last_progress.get().value_or(indexer::IndexingProgress{});
    record.stage = std::string(stage);
    if (stage == "idle" || stage == "complete" || stage == "stopped") record.current_file.reset();
    last_progress.store(record);
    (void)events.emit("indexing-progress", indexer::to_json(record));
}

}  // namespace app_lib::index_queue
