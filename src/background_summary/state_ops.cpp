/*
 * Changes the shared summary record and tells others about it in two ways: a broadcast of the new
 * state for listeners, and a change notice that wakes a waiting worker. Most switches hand a small
 * change to update_and_emit and announce afterwards. Pausing edits the record directly and leaves
 * the broadcast to its caller.
 */
#include "background_summary/state_ops.h"

#include <mutex>

namespace app_lib::background_summary {

namespace {

// Broadcasts leave in the order of their changes: the next change's record is
// taken only once the previous broadcast holds this order.
std::mutex& broadcast_order() {
    static std::mutex order;
    return order;
}

}  // namespace

void update_and_emit(EventSink& events, SummaryStateCell& cell,
                     const std::function<void(BackgroundSummaryState&)>& change) {
    // Declared outside the inner block so that, once taken, it is held through the emit until the
    // function returns.
    std::unique_lock<std::mutex> order;
    BackgroundSummaryState changed;
    {
        auto state = cell.lock();
        change(*state);
        changed = *state;
        // Taken while the record is still locked: were it taken after the unlock, a second change
        // could slip in between and broadcast its newer state first.
        order = std::unique_lock(broadcast_order());
    }
    (void)events.emit("background-summary-state", to_json(changed));
}

void set_summary_paused_by_user(SummaryStateCell& cell, bool paused) {
    {
        auto state = cell.lock();
        state->paused_by_user = paused;
        if (paused) {
            // Unlike a stop, a pause leaves the folder counters as they are, so the progress shown
            // stays.
            state->current.reset();
            state->current_folder_path.reset();
            state->pause_reason = "Paused by you";
        } else {
            state->pause_reason.reset();
        }
    }
    cell.switch_changes().announce();
}

void set_summaries_enabled(EventSink& events, SummaryStateCell& cell, bool enabled) {
    update_and_emit(events, cell, [enabled](BackgroundSummaryState& state) {
        state.enabled = enabled;
        if (!enabled) {
            state.current.reset();
            state.pause_reason.reset();
        }
    });
    // Announced after the change is in the record, so a woken worker reads the new value.
    cell.switch_changes().announce();
}

void set_summary_stopped_by_user(EventSink& events, SummaryStateCell& cell, bool stopped) {
    update_and_emit(events, cell, [stopped](BackgroundSummaryState& state) {
        state.stopped_by_user = stopped;
        if (stopped) {
            // A stop replaces a pause; otherwise lifting the stop would leave the worker paused.
            state.paused_by_user = false;
            state.current.reset();
            state.current_folder_path.reset();
            state.current_folder_done = 0;
            state.current_folder_total = 0;
            state.pause_reason = "Stopped by you";
        } else {
            state.pause_reason.reset();
        }
    });
    cell.switch_changes().announce();
}

void reset_summary_progress(EventSink& events, SummaryStateCell& cell) {
    update_and_emit(events, cell, [](BackgroundSummaryState& state) {
        state.done = 0;
        state.total = 0;
        state.current_folder_done = 0;
        state.current_folder_total = 0;
        state.current.reset();
        state.current_folder_path.reset();
        // The reason of a pause or stop by the user survives the reset, because that switch is
        // still on.
        if (!state.paused_by_user && !state.stopped_by_user) state.pause_reason.reset();
    });
}

}  // namespace app_lib::background_summary
