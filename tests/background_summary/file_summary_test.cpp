// The background worker summarising through the shared summary routine and a
// tiny scripted model: the summary stored, a background summary giving way to
// an interactive use of the model, and a missing model leaving the file
// available for later.
#include <gtest/gtest.h>

#include "app/summary_worker.h"

#include <array>

#include "background_summary/file_summary.h"
#include "llm/prompts.h"
#include "support/db_test_database.h"
#include "support/maintenance_fixtures.h"
#include "support/recording_app.h"
#include "support/test_llm.h"

namespace app_lib::background_summary {
namespace {

class WorkerSummaryTest : public ::testing::Test {
  protected:
    WorkerSummaryTest() {
        state().summary_state->lock()->enabled = true;
        EXPECT_TRUE(db().set_setting("performance_profile", "balanced"));
        test::exec_sql(db(),
                       "INSERT INTO folders (path, fully_indexed_at, created_at) VALUES "
                       "('/docs', '2026-01-01T00:00:00+00:00', 'x')");
        file_id = test::add_indexed_file(db(), {.path = "/docs/plan.md",
                                                .extension = "md",
                                                .metadata_json = R"({"author":"Ann"})",
                                                .chunks = {"The plan for the year."}})
                      .id;
    }
    app::AppState& state() { return test_app.state(); }
    db::Database& db() { return *state().db; }
    std::string status() { return db().summary_status(file_id); }
    void run_one_pass() {
        const SummaryContext context = app::summary_context(*test_app.app);
        SummaryWorker worker(context, std::make_shared<FileSummaryGenerator>(context, "balanced"),
                             {}, clock);
        worker.start();
        worker.pass();
    }

    test::TestApp test_app;
    test::FakeClock clock;
    std::int64_t file_id = 0;
};

TEST_F(WorkerSummaryTest, TheWorkerStoresTheModelsSentence) {
    const std::array turns{llm::PromptTurn{llm::PromptRole::system, "x"},
                           llm::PromptTurn{llm::PromptRole::user, "y"}};
    test::TestLlmHub hub({.prompt = llm::build_chatml_prompt(turns), .pieces = {" Plans", "."}});
    state().llm = hub.state("balanced");
    run_one_pass();
    EXPECT_EQ(db().get_file_by_id(file_id).value()->metadata_json,
              R"({"author":"Ann","summary":"Plans."})");
    EXPECT_EQ(status(), "done");
    EXPECT_EQ(state().summary_state->lock()->done, 1u);
}

// A summary nobody waits for gives way to a question, a follow-up or a
// rename suggestion under way: it ends "cancelled" before its first token and
// the file stays available; a summary the user asked for is written.
TEST_F(WorkerSummaryTest, ABackgroundSummaryGivesWayToAnInteractiveTurn) {
    const std::array turns{llm::PromptTurn{llm::PromptRole::system, "x"},
                           llm::PromptTurn{llm::PromptRole::user, "y"}};
    test::TestLlmHub hub({.prompt = llm::build_chatml_prompt(turns), .pieces = {" Plans", "."}});
    state().llm = hub.state("balanced");
    const SummaryContext context = app::summary_context(*test_app.app);
    const llm::InteractiveTurns::Turn question(*state().llm.interactive);

    auto background =
        generate_file_summary(context, file_id, false, "balanced", {.background = true});
    ASSERT_FALSE(background);
    EXPECT_EQ(background.error().kind, SummaryFailure::cancelled);
    EXPECT_EQ(status(), "available");
    EXPECT_EQ(db().get_file_by_id(file_id).value()->metadata_json, R"({"author":"Ann"})");

    auto asked = generate_file_summary(context, file_id, false, "balanced");
    ASSERT_TRUE(asked) << asked.error().text;
    EXPECT_EQ(*asked, "Plans.");
}

TEST_F(WorkerSummaryTest, WithoutAModelTheFileStaysAvailable) {
    state().llm = llm::new_llm_state(test_app.data_dir.path() / "models", true, "lite");
    run_one_pass();
    EXPECT_EQ(status(), "available");
    EXPECT_EQ(db().get_file_by_id(file_id).value()->metadata_json, R"({"author":"Ann"})");
}

}  // namespace
}  // namespace app_lib::background_summary
