/*
 * Keeps two flags, one per thread and one for the process, and aborts when a wait is announced
 * while both are set.
 */
#include "lib/blocking_check.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace app_lib::runtime {
namespace {

#ifdef NDEBUG
constexpr bool kChecksByDefault = false;
#else
constexpr bool kChecksByDefault = true;
#endif

// Relaxed order is enough: the flag stands alone and orders no other data.
std::atomic<bool> checks{kChecksByDefault};
thread_local bool event_loop_thread = false;

}  // namespace

void set_blocking_checks(bool enabled) {
    checks.store(enabled, std::memory_order_relaxed);
}

bool blocking_checks_enabled() {
    return checks.load(std::memory_order_relaxed);
}

void mark_event_loop_thread() {
    event_loop_thread = true;
}

void expect_blocking_wait(std::string_view what) {
    if (!event_loop_thread || !blocking_checks_enabled()) return;
    std::fprintf(stderr,
                 "blocking wait on an event-loop thread: %.*s (run it on the command lane or "
                 "the blocking pool)\n",
                 static_cast<int>(what.size()), what.data());
    // abort() need not flush open streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

}  // namespace app_lib::runtime
