// The application handle as the core sees the desktop shell: access to the
// one AppState, the runtime that runs commands and background work, and
// broadcast of named events with JSON payloads to every window. The shell
// implements it; tests record what is emitted.
#pragma once

#include <memory>
#include <string_view>

#include "app/app_state.h"
#include "app/shell.h"
#include "indexer/records.h"
#include "lib/error.h"
#include "lib/event_sink.h"
#include "lib/json.h"
#include "lib/runtime.h"

namespace app_lib::app {

class AppHandle : public EventSink {
  public:
    virtual AppState& state() = 0;
    virtual runtime::Runtime& runtime() = 0;
    // The desktop shell; none in programs without windows.
    virtual Shell* shell() { return nullptr; }
};

// The reporter of folder runs: each record is kept as the state's last
// progress and broadcast as `indexing-progress`.
indexer::ProgressReporter indexing_progress_reporter(std::shared_ptr<AppHandle> app);

// Re-sends the last indexing progress under a new stage (a record of zeros
// when no run has reported yet) and keeps it as the last progress. The final
// stages "idle", "complete" and "stopped" drop the current file.
void emit_indexing_stage(AppHandle& app, std::string_view stage);

}  // namespace app_lib::app
