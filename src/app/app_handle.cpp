/*
 * Sends indexing progress to the windows in two ways, through a reporter handed to the indexer and
 * through a direct change of stage, both tied to the one shared `last_progress`.
 */
#include "app/app_handle.h"

namespace app_lib::app {

indexer::ProgressReporter indexing_progress_reporter(std::shared_ptr<AppHandle> app) {
    // Copied before the lambda moves `app` away, after which it could not be read.
    auto last_progress = app->state().last_progress;
    return {
        .broadcast =
            [app = std::move(app)](const indexer::IndexingProgress& progress) {
                (void)app->emit("indexing-progress", indexer::to_json(progress));
            },
        .last_progress = std::move(last_progress),
    };
}

void emit_indexing_stage(AppHandle& app, std::string_view stage) {
    auto& last_progress = *app.state().last_progress;
    indexer::IndexingProgress record = last_progress.get().value_or(indexer::IndexingProgress{});
    record.stage = std::string(stage);
    // These stages have no file in progress; any other stage keeps the name carried over.
    if (stage == "idle" || stage == "complete" || stage == "stopped") record.current_file.reset();
    last_progress.store(record);
    (void)app.emit("indexing-progress", indexer::to_json(record));
}

}  // namespace app_lib::app
