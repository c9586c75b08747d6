/*
 * Turns the state record into the JSON object that broadcasts carry.
 */
#include "background_summary/records.h"

#include "lib/record_json.h"

namespace app_lib::background_summary {

using record_json::optional_value;

json::OrderedJson to_json(const BackgroundSummaryState& state) {
    // The keys repeat the field names and are what a reader of the payload looks up, so renaming
    // one changes the payload's format. The fields that may be absent go through optional_value.
    return {
        {"enabled", state.enabled},
        {"paused_by_user", state.paused_by_user},
        {"stopped_by_user", state.stopped_by_user},
        {"done", state.done},
        {"total", state.total},
        {"current_folder_path", optional_value(state.current_folder_path)},
        {"current_folder_done", state.current_folder_done},
        {"current_folder_total", state.current_folder_total},
        {"current", optional_value(state.current)},
        {"pause_reason", optional_value(state.pause_reason)},
    };
}

}  // namespace app_lib::background_summary
