// The indexing switch: what a stop, a pause and a resume do to the work that
// took the current run's flag and to the next run.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "indexer/indexing_control.h"

namespace app_lib::indexer {
namespace {

// A pause waiter wakes at a resume and at a stop; a resume after a stop does
// not undo it for the work that was stopped.
TEST(IndexingSwitch, APauseWaitEndsAtAResumeOrAtTheRunsStop) {
    const struct {
        IndexingControl moved_to;
        bool goes_on;
    } cases[] = {{IndexingControl::run, true}, {IndexingControl::stop, false}};
    for (const auto& c : cases) {
        IndexingSwitch control(IndexingControl::pause);
        const runtime::CancelFlag stop = control.stop_flag();
        std::latch waiting(1);
        bool goes_on = !c.goes_on;
        std::jthread work([&] {
            waiting.count_down();
            goes_on = control.wait_while_paused(stop);
        });
        waiting.wait();
        control.store(c.moved_to);
        work.join();
        EXPECT_EQ(goes_on, c.goes_on);
        EXPECT_EQ(stop.is_cancelled(), !c.goes_on);
    }
}

TEST(IndexingSwitch, AStopEndsTheRunThatTookTheFlagAndTheNextRunStartsAfresh) {
    IndexingSwitch control;
    const runtime::CancelFlag first = control.stop_flag();
    control.stop_and_requeue();
    EXPECT_EQ(control.load(), IndexingControl::stop);
    control.clear_stop();
    EXPECT_EQ(control.load(), IndexingControl::run);
    EXPECT_TRUE(first.is_cancelled());
    EXPECT_FALSE(control.stop_flag().is_cancelled());
    EXPECT_TRUE(control.take_requeue());
    EXPECT_FALSE(control.take_requeue());

    // A pause after a stop holds the next run; the stopped work stays stopped.
    const runtime::CancelFlag second = control.stop_flag();
    control.store(IndexingControl::stop);
    control.store(IndexingControl::pause);
    EXPECT_EQ(control.load(), IndexingControl::pause);
    control.clear_stop();
    EXPECT_EQ(control.load(), IndexingControl::pause);
    EXPECT_FALSE(control.wait_while_paused(second));
}

}  // namespace
}  // namespace app_lib::indexer
