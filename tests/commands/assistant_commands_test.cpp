// The language model's control commands against the fake model handle.
#include <gtest/gtest.h>

#include "support/command_harness.h"

namespace app_lib::test {
namespace {

TEST(AssistantCommands, CancelStopsBothGenerationsInAnyMode) {
    CommandHarness harness;
    harness.state().app_mode->store(app::AppMode::gaming);
    auto answer = harness.call("cancel_active_llm_work");
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(*answer, nullptr);
    EXPECT_EQ(harness.llm->background_cancels, 1);
    EXPECT_EQ(harness.llm->interactive_cancels, 1);
}

}  // namespace
}  // namespace app_lib::test
