// The language model's control commands against the fake model handle.
#include <gtest/gtest.h>

#include "llm/llm_state.h"
#include "support/command_harness.h"

namespace app_lib::test {
namespace {

TEST(AssistantCommands, CancelStopsBothGenerationsInAnyMode) {
    CommandHarness harness;
    const runtime::CancelFlag summary = llm::begin_background_generation(harness.state().llm);
    const runtime::CancelFlag question = llm::begin_interactive_generation(harness.state().llm);
    harness.state().app_mode->store(tasks::AppMode::gaming);
    auto answer = harness.call("cancel_active_llm_work");
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(*answer, nullptr);
    EXPECT_TRUE(summary.is_cancelled());
    EXPECT_TRUE(question.is_cancelled());
    EXPECT_TRUE(harness.call("cancel_active_llm_work"));  // flags stay set, nothing fails
}

}  // namespace
}  // namespace app_lib::test
