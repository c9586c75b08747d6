#include "support/queue_clock.h"

#include "support/eventually.h"

namespace app_lib::test {

TestQueueClock::TestQueueClock(std::int64_t now_unix_ms) {
    state_->now = now_unix_ms;
}

index_queue::QueueClock TestQueueClock::clock() const {
    index_queue::QueueClock clock = index_queue::system_queue_clock();
    clock.now_unix_ms = [state = state_] {
        ++state->reads;
        return state->now.load();
    };
    return clock;
}

bool TestQueueClock::wait_for_worker_round() const {
    // The first read after the call starts a selection; the next one comes
    // after that selection and the idle work that follows it.
    const int reads = state_->reads;
    return eventually([&] { return state_->reads >= reads + 2; });
}

}  // namespace app_lib::test
