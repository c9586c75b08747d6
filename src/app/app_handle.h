// The application handle as the core sees the desktop shell: access to the
// one AppState, the runtime that runs commands and background work, and
// (as the indexing work's host) broadcast of named events with JSON payloads
// to every window. The shell implements it; tests record what is emitted.
#pragma once

#include "app/app_state.h"
#include "app/shell.h"
#include "index_queue/indexing_host.h"
#include "lib/runtime.h"

namespace app_lib::app {

class AppHandle : public index_queue::IndexingHost {
  public:
    virtual AppState& state() = 0;
    // The desktop shell; none in programs without windows.
    virtual Shell* shell() { return nullptr; }
};

}  // namespace app_lib::app
