// The application handle as the core sees the desktop shell: access to the
// one AppState, the runtime that runs commands and background work, and
// broadcast of named events with JSON payloads to every window. The shell
// implements it; tests record what is emitted.
#pragma once

#include <memory>
#include <string_view>

#include "app/app_state.h"
#include "indexer/records.h"
#include "lib/error.h"
#include "lib/json.h"
#include "lib/runtime.h"

namespace app_lib::app {

class AppHandle {
  public:
    virtual ~AppHandle() = default;
    virtual AppState& state() = 0;
    virtual runtime::Runtime& runtime() = 0;
    // To every window. Callers in the core drop a failure.
    virtual Status emit(std::string_view event, const json::OrderedJson& payload) = 0;
};

// The reporter of folder runs: each record is kept as the state's last
// progress and broadcast as `indexing-progress`.
indexer::ProgressReporter indexing_progress_reporter(std::shared_ptr<AppHandle> app);

// Re-sends the last indexing progress under a new stage (a record of zeros
// when no run has reported yet) and keeps it as the last progress. The final
// stages "idle", "complete" and "stopped" drop the current file.
void emit_indexing_stage(AppHandle& app, std::string_view stage);

}  // namespace app_lib::app
