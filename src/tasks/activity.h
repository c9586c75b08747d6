// What the index queue and interactive summaries are doing right now, read
// without a lock by the background summary worker and the tray status; the
// worker's waits follow its changes.
#pragma once

#include <atomic>
#include <cstdint>

#include "lib/runtime.h"

namespace app_lib::tasks {

struct Activity {
    std::atomic<std::uint64_t> last_interactive_summary_ms{0};
    std::atomic<bool> indexing_active{false};  // the queue worker is indexing a folder
    // Interactive summaries running now; the worker starts none of its own
    // meanwhile, so it never cancels one (both share one cancellation slot).
    std::atomic<std::uint32_t> interactive_summaries{0};
    // Announced by each writer after its change.
    runtime::ChangeNotice changes;

    void set_indexing_active(bool active) {
        indexing_active = active;
        changes.announce();
    }
};

}  // namespace app_lib::tasks
