/*
 * Builds the context for background summaries from the application state and runs the worker's
 * loop on the calling thread. The generator and the worker share that context and the same
 * fallback profile.
 */
#include "app/summary_worker.h"

#include "app/features.h"
#include "background_summary/file_summary.h"

namespace app_lib::app {

background_summary::SummaryContext summary_context(AppHandle& app) {
    AppState& state = app.state();
    // `runtime` and `events` are plain pointers into the application, so it must outlive the
    // context.
    return {.db = state.db,
            .state = state.summary_state,
            .app_mode = state.app_mode,
            .activity = state.activity,
            .index_queue = state.index_queue,
            .background_task = state.background_task,
            .summaries_enabled =
                [db = state.db](std::string_view recommended_profile) {
                    // Evaluated at each call through its own database handle, not fixed when the
                    // context is built.
                    return summaries_feature_enabled(*db, recommended_profile);
                },
            .llm = state.llm,
            .runtime = &app.runtime(),
            .events = &app};
}

void run_summary_worker(const std::shared_ptr<AppHandle>& app, std::string recommended_profile) {
    const background_summary::SummaryContext context = summary_context(*app);
    auto generator =
        std::make_shared<background_summary::FileSummaryGenerator>(context, recommended_profile);
    background_summary::SummaryWorker worker(context, generator,
                                             {.recommended_profile = recommended_profile});
    // Nothing else holds this new flag, so the loop cannot be cancelled from outside.
    background_summary::run_background_summary_worker(worker, system_clock(),
                                                      runtime::CancelFlag());
}

}  // namespace app_lib::app
