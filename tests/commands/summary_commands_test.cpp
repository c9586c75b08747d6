// The summary commands through the dispatcher: clearing every stored summary
// as a maintenance job, with the recount sent to the windows, and the count of
// interrupted summaries.
#include <gtest/gtest.h>

#include "support/command_harness.h"
#include "support/db_test_database.h"
#include "support/maintenance_fixtures.h"

namespace app_lib::test {
namespace {

class SummaryCommandsTest : public ::testing::Test {
  protected:
    std::int64_t file(const std::string& path, const std::string& extension,
                      std::optional<std::string> metadata) {
        return add_indexed_file(db(), {.path = path,
                                       .extension = extension,
                                       .metadata_json = std::move(metadata),
                                       .chunks = {"some text"}})
            .id;
    }
    db::Database& db() { return *harness.state().db; }
    std::vector<std::string> event_names() {
        std::vector<std::string> names;
        for (const RecordedEvent& event : harness.app->events()) names.push_back(event.name);
        return names;
    }

    CommandHarness harness;
};

TEST_F(SummaryCommandsTest, RegenerationClearsEverySummaryAndRecountsTheQueue) {
    const auto report = file("/d/report.pdf", "pdf", R"({"author":"Ann","summary":"Old."})");
    file("/d/failed.md", "md", R"({"summary":"Kept out."})");
    exec_sql(db(), "UPDATE files SET summary_status = 'failed' WHERE path = '/d/failed.md'");
    file("/d/plain.txt", "txt", std::nullopt);
    file("/d/code.rs", "rs", R"({"summary":"Code."})");

    auto result = harness.call("regenerate_all_summaries");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, json::OrderedJson::parse(R"({"cleared":3})"));
    EXPECT_EQ(db().get_file_by_id(report).value()->metadata_json, R"({"author":"Ann"})");
    EXPECT_EQ(harness.llm->background_cancels, 1);

    // report.pdf, plain.txt and code.rs wait for a summary; failed.md stays out.
    const auto summary = harness.app->payloads("background-summary-state");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0]["done"], 0);
    EXPECT_EQ(summary[0]["total"], 3);
    EXPECT_EQ(summary[0]["current"], nullptr);
    EXPECT_EQ(task_trail(*harness.app),
              (std::vector<std::string>{
                  "state:regenerate_summaries", "progress:0/0:Clearing cached summaries…",
                  "progress:3/3:3 summaries cleared. Background queue will refill them in English.",
                  "state:null"}));
    EXPECT_EQ(event_names(),
              (std::vector<std::string>{"task-state", "task-progress", "task-progress",
                                        "background-summary-state", "task-state"}));

    harness.app->clear_events();
    EXPECT_EQ(harness.call("regenerate_all_summaries").value()["cleared"], 0);
    EXPECT_EQ(task_trail(*harness.app)[2],
              "progress:0/0:0 summaries cleared. Background queue will refill them in English.");
    EXPECT_EQ(harness.app->payloads("background-summary-state").size(), 1u);
}

TEST_F(SummaryCommandsTest, RegenerationWaitsForNoOtherJob) {
    file("/d/report.pdf", "pdf", R"({"summary":"Old."})");
    ASSERT_TRUE(tasks::start_background_task(*harness.state().background_task, *harness.app,
                                             tasks::TaskKind::find_duplicates));
    auto busy = harness.call("regenerate_all_summaries");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message(), "task_already_running:find_duplicates");
    EXPECT_EQ(harness.llm->background_cancels, 0);
    EXPECT_EQ(db().get_file_by_path("/d/report.pdf").value()->metadata_json,
              R"({"summary":"Old."})");
}

TEST_F(SummaryCommandsTest, InterruptCountCountsFilesInProgress) {
    file("/d/a.txt", "txt", std::nullopt);
    file("/d/b.txt", "txt", std::nullopt);
    file("/d/c.txt", "txt", std::nullopt);
    EXPECT_EQ(harness.call("get_summary_interrupt_count").value(), 0);
    exec_sql(db(), "UPDATE files SET summary_status = 'in_progress' WHERE path != '/d/c.txt'");
    exec_sql(db(), "UPDATE files SET summary_status = 'failed' WHERE path = '/d/c.txt'");
    EXPECT_EQ(harness.call("get_summary_interrupt_count").value(), 2);
}

}  // namespace
}  // namespace app_lib::test
