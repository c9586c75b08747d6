#include "background_summary/state_ops.h"

#include "app/app_handle.h"

namespace app_lib::background_summary {

namespace {

void emit_locked(app::AppHandle& app, const BackgroundSummaryState& state) {
    (void)app.emit("background-summary-state", to_json(state));
}

}  // namespace

void update_and_emit(app::AppHandle& app, SummaryStateCell& cell,
                     const std::function<void(BackgroundSummaryState&)>& change) {
    auto state = cell.lock();
    change(*state);
    emit_locked(app, *state);
}

void set_summary_paused_by_user(SummaryStateCell& cell, bool paused) {
    auto state = cell.lock();
    state->paused_by_user = paused;
    if (paused) {
        state->current.reset();
        state->current_folder_path.reset();
        state->pause_reason = "Paused by you";
    } else {
        state->pause_reason.reset();
    }
}

void set_summaries_enabled(app::AppHandle& app, SummaryStateCell& cell, bool enabled) {
    update_and_emit(app, cell, [enabled](BackgroundSummaryState& state) {
        state.enabled = enabled;
        if (!enabled) {
            state.current.reset();
            state.pause_reason.reset();
        }
    });
}

void set_summary_stopped_by_user(app::AppHandle& app, SummaryStateCell& cell, bool stopped) {
    {
        auto state = cell.lock();
        state->stopped_by_user = stopped;
        if (stopped) {
            state->paused_by_user = false;
            state->current.reset();
            state->current_folder_path.reset();
            state->current_folder_done = 0;
            state->current_folder_total = 0;
            state->pause_reason = "Stopped by you";
        } else {
            state->pause_reason.reset();
        }
    }
    update_and_emit(app, cell, [](BackgroundSummaryState&) {});
}

void reset_summary_progress(app::AppHandle& app, SummaryStateCell& cell) {
    update_and_emit(app, cell, [](BackgroundSummaryState& state) {
        state.done = 0;
        state.total = 0;
        state.current_folder_done = 0;
        state.current_folder_total = 0;
        state.current.reset();
        state.current_folder_path.reset();
        if (!state.paused_by_user && !state.stopped_by_user) state.pause_reason.reset();
    });
}

}  // namespace app_lib::background_summary
