// The switches of the background summary work, used by the commands that turn
// it on and off, pause, stop and reset it. Each changes the shared record under
// its lock; all but the pause broadcast `background-summary-state`.
#pragma once

#include <functional>
#include <memory>

#include "background_summary/records.h"
#include "lib/poison_lock.h"

namespace app_lib::app {
class AppHandle;
}

namespace app_lib::background_summary {

using SummaryStateCell = PoisonLock<BackgroundSummaryState>;

// Changes the record under its lock and broadcasts it, serialised under the
// same hold so that events follow the order of the changes.
void update_and_emit(app::AppHandle& app, SummaryStateCell& cell,
                     const std::function<void(BackgroundSummaryState&)>& change);

// The caller broadcasts.
void set_summary_paused_by_user(SummaryStateCell& cell, bool paused);
void set_summaries_enabled(app::AppHandle& app, SummaryStateCell& cell, bool enabled);
void set_summary_stopped_by_user(app::AppHandle& app, SummaryStateCell& cell, bool stopped);
void reset_summary_progress(app::AppHandle& app, SummaryStateCell& cell);

}  // namespace app_lib::background_summary
