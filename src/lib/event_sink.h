// Where the core's events go: named broadcasts with JSON payloads to every
// window. The application handle is one; the lower layers (the task slot, the
// language model, the summary worker) are given a sink and nothing more of
// the application.
#pragma once

#include <string_view>

#include "lib/error.h"
#include "lib/json.h"

namespace app_lib {

class EventSink {
  public:
    virtual ~EventSink() = default;
    // Callers in the core drop a failure.
    virtual Status emit(std::string_view event, const json::OrderedJson& payload) = 0;
};

}  // namespace app_lib
