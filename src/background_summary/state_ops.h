// The switches of the background summary work, used by the commands that turn
// it on and off, pause, stop and reset it. Each changes the shared record under
// its lock; all but the pause broadcast `background-summary-state`, and the
// switches of the worker (on, pause, stop) announce their change. A
// broadcast happens after the record's lock is released (a listener, such as
// the tray, may look at the record), in the order of the changes.
#pragma once

#include <functional>
#include <memory>

#include "background_summary/records.h"
#include "lib/event_sink.h"
#include "lib/poison_lock.h"
#include "lib/runtime.h"

namespace app_lib::background_summary {

// The shared record; the switches below announce their changes, so that the
// worker waits for them instead of looking again and again.
class SummaryStateCell : public PoisonLock<BackgroundSummaryState> {
  public:
    const runtime::ChangeNotice& switch_changes() const { return switch_changes_; }

  private:
    runtime::ChangeNotice switch_changes_;
};

// Changes the record under its lock, then broadcasts the changed record.
void update_and_emit(EventSink& events, SummaryStateCell& cell,
                     const std::function<void(BackgroundSummaryState&)>& change);

// The caller broadcasts.
void set_summary_paused_by_user(SummaryStateCell& cell, bool paused);
void set_summaries_enabled(EventSink& events, SummaryStateCell& cell, bool enabled);
void set_summary_stopped_by_user(EventSink& events, SummaryStateCell& cell, bool stopped);
void reset_summary_progress(EventSink& events, SummaryStateCell& cell);

}  // namespace app_lib::background_summary
