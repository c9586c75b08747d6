/*
 * Drives the app mode commands by name through the command harness and reads the mode back after
 * each change.
 */
#include <gtest/gtest.h>

#include "support/command_harness.h"

namespace app_lib::test {
namespace {

TEST(AppModeCommands, SetReadAndCycleThroughTheDispatcher) {
    CommandHarness harness;
    auto set = harness.call("set_app_mode", {{"mode", "gaming"}});
    ASSERT_TRUE(set.has_value()) << set.error().message();
    EXPECT_EQ(*set, "gaming");
    EXPECT_EQ(harness.call("get_app_mode").value(), "gaming");
    auto cycled = harness.call("cycle_app_mode");
    ASSERT_TRUE(cycled.has_value()) << cycled.error().message();
    // Only a change of mode is required here; which mode follows "gaming" is left open.
    EXPECT_NE(*cycled, "gaming");
    EXPECT_EQ(harness.call("get_app_mode").value(), *cycled);
}

// A missing mode and an unknown one both come back as errors.
TEST(AppModeCommands, BadArgumentsAndUnregisteredNamesAnswerWithErrors) {
    CommandHarness harness;
    EXPECT_FALSE(harness.call("set_app_mode").has_value());
    EXPECT_FALSE(harness.call("set_app_mode", {{"mode", "turbo"}}).has_value());
}

}  // namespace
}  // namespace app_lib::test
