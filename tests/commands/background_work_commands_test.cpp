// The background summary controls through the dispatcher: pause and stop as
// their state table has them, each sending the state, and resume undoing both.
#include <gtest/gtest.h>

#include "support/command_harness.h"

namespace app_lib::test {
namespace {

class SummaryControlsTest : public ::testing::Test {
  protected:
    json::OrderedJson state() { return harness.call("get_background_summary_state").value(); }
    std::size_t sent() { return harness.app->payloads("background-summary-state").size(); }

    CommandHarness harness;
};

TEST_F(SummaryControlsTest, InitialStateBeforeTheWorkerRan) {
    EXPECT_EQ(state(), json::OrderedJson::parse(
                           R"({"enabled":false,"paused_by_user":false,"stopped_by_user":false,)"
                           R"("done":0,"total":0,"current_folder_path":null,)"
                           R"("current_folder_done":0,"current_folder_total":0,"current":null,)"
                           R"("pause_reason":null})"));
}

TEST_F(SummaryControlsTest, PauseAndStopReplaceEachOthersReason) {
    const runtime::CancelFlag generation = llm::begin_background_generation(harness.state().llm);
    ASSERT_TRUE(harness.call("pause_background_summary"));
    const auto paused = state();
    ASSERT_TRUE(harness.call("pause_background_summary"));
    EXPECT_EQ(state(), paused);
    EXPECT_EQ(sent(), 2u);
    EXPECT_EQ(paused["pause_reason"], "Paused by you");

    // Stopping while paused clears the pause and persists the stop.
    ASSERT_TRUE(harness.call("stop_background_summary"));
    EXPECT_EQ(state()["paused_by_user"], false);
    EXPECT_EQ(state()["stopped_by_user"], true);
    EXPECT_EQ(state()["pause_reason"], "Stopped by you");
    EXPECT_EQ(harness.state().db->get_setting("bg_summary_stopped").value(), "true");
    EXPECT_TRUE(generation.is_cancelled());

    // Pausing while stopped keeps the stop and shows the pause.
    ASSERT_TRUE(harness.call("pause_background_summary"));
    EXPECT_EQ(state()["stopped_by_user"], true);
    EXPECT_EQ(state()["paused_by_user"], true);
    EXPECT_EQ(state()["pause_reason"], "Paused by you");
    const runtime::CancelFlag next = llm::begin_background_generation(harness.state().llm);
    ASSERT_TRUE(harness.call("pause_background_summary"));
    EXPECT_FALSE(next.is_cancelled());  // a pause interrupts nothing
}

TEST_F(SummaryControlsTest, ResumeUndoesBothAndSendsTheStateTwice) {
    ASSERT_TRUE(harness.call("stop_background_summary"));
    ASSERT_TRUE(harness.call("pause_background_summary"));
    harness.app->clear_events();
    auto resumed = harness.call("resume_background_summary");
    ASSERT_TRUE(resumed);
    EXPECT_EQ(*resumed, nullptr);
    const auto events = harness.app->payloads("background-summary-state");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["paused_by_user"], true);  // the stop goes first
    EXPECT_EQ(events[1]["paused_by_user"], false);
    EXPECT_EQ(events[1]["stopped_by_user"], false);
    EXPECT_EQ(events[1]["pause_reason"], nullptr);
    EXPECT_EQ(harness.state().db->get_setting("bg_summary_stopped").value(), std::nullopt);

    harness.app->clear_events();
    ASSERT_TRUE(harness.call("resume_background_summary"));  // nothing to undo
    EXPECT_EQ(sent(), 2u);
}

}  // namespace
}  // namespace app_lib::test
