// The application as the indexing work sees it: the runtime that the queue
// worker, the vector fill and the sweep run on, and the events they send.
// Each piece receives the few handles it reads when it is made; the
// application's handle is the host, and tests give their own.
#pragma once

#include <memory>
#include <string_view>

#include "indexer/records.h"
#include "lib/event_sink.h"
#include "lib/runtime.h"

namespace app_lib::index_queue {

class IndexingHost : public EventSink {
  public:
    virtual runtime::Runtime& runtime() = 0;
};

// The reporter of folder runs: each record is kept in `last_progress` and
// broadcast to `events` as `indexing-progress`.
indexer::ProgressReporter indexing_progress_reporter(
    std::shared_ptr<EventSink> events, std::shared_ptr<indexer::LastProgress> last_progress);

// Re-sends the last indexing progress under a new stage (a record of zeros
// when no run has reported yet) and keeps it as the last progress. The final
// stages "idle", "complete" and "stopped" drop the current file.
void emit_indexing_stage(EventSink& events, indexer::LastProgress& last_progress,
                         std::string_view stage);

}  // namespace app_lib::index_queue
