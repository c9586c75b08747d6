#include <gtest/gtest.h>

#include <atomic>

#include "search/background_refresh.h"
#include "support/eventually.h"

namespace app_lib::search {
namespace {

using namespace std::chrono_literals;

// A step that leaves changes for later is followed by more steps, with no
// new change to wake it, until one leaves none; a change then wakes it.
TEST(BackgroundRefresh, StepsGoOnWhileChangesAreLeftWithNoNewChange) {
    std::atomic<int> steps{0};
    BackgroundRefresh refresh([&] { return ++steps < 3; });
    refresh.changed();
    ASSERT_TRUE(test::eventually([&] { return steps.load() == 3; }, 60s));
    refresh.changed();
    EXPECT_TRUE(test::eventually([&] { return steps.load() == 4; }, 60s));
}

}  // namespace
}  // namespace app_lib::search
