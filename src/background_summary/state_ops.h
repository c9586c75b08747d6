// The switches of the background summary work, used by the commands that turn
// it on and off, pause, stop and reset it. Each changes the shared record under
// its lock; all but the pause broadcast `background-summary-state`. A
// broadcast happens after the record's lock is released (a listener, such as
// the tray, may look at the record), in the order of the changes.
#pragma once

#include <functional>
#include <memory>

#include "background_summary/records.h"
#include "lib/event_sink.h"
#include "lib/poison_lock.h"

namespace app_lib::background_summary {

using SummaryStateCell = PoisonLock<BackgroundSummaryState>;

// Changes the record under its lock, then broadcasts the changed record.
void update_and_emit(EventSink& events, SummaryStateCell& cell,
                     const std::function<void(BackgroundSummaryState&)>& change);

// The caller broadcasts.
void set_summary_paused_by_user(SummaryStateCell& cell, bool paused);
void set_summaries_enabled(EventSink& events, SummaryStateCell& cell, bool enabled);
void set_summary_stopped_by_user(EventSink& events, SummaryStateCell& cell, bool stopped);
void reset_summary_progress(EventSink& events, SummaryStateCell& cell);

}  // namespace app_lib::background_summary
