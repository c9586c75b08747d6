// The summary commands through the dispatcher: one file's summary on demand,
// clearing every stored summary as a maintenance job, with the recount sent to
// the windows, and the count of interrupted summaries.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>

#include "llm/prompts.h"

#include "support/command_harness.h"
#include "support/db_test_database.h"
#include "support/eventually.h"
#include "support/maintenance_fixtures.h"
#include "support/test_llm.h"

namespace app_lib::test {
namespace {

using namespace std::chrono_literals;

// Runs the summary commands by name through a harness that owns the app state, then checks the
// traces they leave in the answer, the file rows and the recorded events. A row keeps its summary
// text as a member of the metadata JSON, while the separate summary_status column tells how far
// the work has got. The base fixture supplies rows with chosen metadata; the derived one puts a
// scripted model behind the same state, so that summarize_file goes through a whole generation.
// Where a test needs a particular status beforehand, it writes it by SQL.
class SummaryCommandsTest : public ::testing::Test {
  protected:
    // The single chunk gives the file indexed content, without which summarize_file refuses it.
    // Passing nullopt leaves the row without metadata.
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
    // Claimed before the command, so that its flag can show that clearing the summaries also
    // cancels a background generation already begun.
    const runtime::CancelFlag generation = llm::begin_background_generation(harness.state().llm);
    const auto report = file("/d/report.pdf", "pdf", R"({"author":"Ann","summary":"Old."})");
    file("/d/failed.md", "md", R"({"summary":"Kept out."})");
    // The failed row still has its summary, so the two numbers below count different files: 3
    // cleared are report.pdf, failed.md and code.rs, while 3 in the queue are report.pdf,
    // plain.txt and code.rs.
    exec_sql(db(), "UPDATE files SET summary_status = 'failed' WHERE path = '/d/failed.md'");
    file("/d/plain.txt", "txt", std::nullopt);
    file("/d/code.rs", "rs", R"({"summary":"Code."})");

    auto result = harness.call("regenerate_all_summaries");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, json::OrderedJson::parse(R"({"cleared":3})"));
    // Just the summary member is taken out; the other metadata of the file has to survive.
    EXPECT_EQ(db().get_file_by_id(report).value()->metadata_json, R"({"author":"Ann"})");
    EXPECT_TRUE(generation.is_cancelled());

    // report.pdf, plain.txt and code.rs wait for a summary; failed.md stays out.
    const auto summary = harness.app->payloads("background-summary-state");
    // One recount for the whole job, not one for each cleared file.
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0]["done"], 0);
    EXPECT_EQ(summary[0]["total"], 3);
    EXPECT_EQ(summary[0]["current"], nullptr);
    // The first progress goes out before the number of summaries is known, hence 0/0; the closing
    // null state tells the windows that the task is over.
    EXPECT_EQ(task_trail(*harness.app),
              (std::vector<std::string>{
                  "state:regenerate_summaries", "progress:0/0:Clearing cached summaries…",
                  "progress:3/3:3 summaries cleared. Background queue will refill them in English.",
                  "state:null"}));
    // The recount follows the last progress and precedes the end of the task.
    EXPECT_EQ(event_names(),
              (std::vector<std::string>{"task-state", "task-progress", "task-progress",
                                        "background-summary-state", "task-state"}));

    // Forgets the events of the first run, so that index 2 of the trail is the closing progress of
    // the second one.
    harness.app->clear_events();
    EXPECT_EQ(harness.call("regenerate_all_summaries").value()["cleared"], 0);
    EXPECT_EQ(task_trail(*harness.app)[2],
              "progress:0/0:0 summaries cleared. Background queue will refill them in English.");
    // The recount is sent even when there was nothing to clear.
    EXPECT_EQ(harness.app->payloads("background-summary-state").size(), 1u);
}

TEST_F(SummaryCommandsTest, RegenerationWaitsForNoOtherJob) {
    file("/d/report.pdf", "pdf", R"({"summary":"Old."})");
    // Takes the background task slot without doing any work under it; the claim alone makes the
    // app busy.
    ASSERT_TRUE(tasks::start_background_task(*harness.state().background_task, *harness.app,
                                             tasks::TaskKind::find_duplicates));
    const runtime::CancelFlag generation = llm::begin_background_generation(harness.state().llm);
    auto busy = harness.call("regenerate_all_summaries");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message(), "task_already_running:find_duplicates");
    // The refusal comes before any effect: the running generation goes on and the stored summary
    // is untouched.
    EXPECT_FALSE(generation.is_cancelled());
    EXPECT_EQ(db().get_file_by_path("/d/report.pdf").value()->metadata_json,
              R"({"summary":"Old."})");
}

TEST_F(SummaryCommandsTest, InterruptCountCountsFilesInProgress) {
    file("/d/a.txt", "txt", std::nullopt);
    file("/d/b.txt", "txt", std::nullopt);
    file("/d/c.txt", "txt", std::nullopt);
    EXPECT_EQ(harness.call("get_summary_interrupt_count").value(), 0);
    // Two rows in progress and one failed: the answer 2 shows that a failed summary is not taken
    // for an interrupted one.
    exec_sql(db(), "UPDATE files SET summary_status = 'in_progress' WHERE path != '/d/c.txt'");
    exec_sql(db(), "UPDATE files SET summary_status = 'failed' WHERE path = '/d/c.txt'");
    EXPECT_EQ(harness.call("get_summary_interrupt_count").value(), 2);
}

// `summarize_file` with a tiny scripted model served by the loopback hub.
class SummarizeFileTest : public SummaryCommandsTest {
  protected:
    SummarizeFileTest() {
        // Any prompt ends with the assistant's header, the script's last token.
        const std::array turns{llm::PromptTurn{llm::PromptRole::system, "x"},
                               llm::PromptTurn{llm::PromptRole::user, "y"}};
        // The pieces join to " A short summary.  ", with blanks at both ends, so the stored "A
        // short summary." shows that the text was trimmed.
        hub.emplace(LlmScript{.prompt = llm::build_chatml_prompt(turns),
                              .pieces = {" A", " short", " summary.", "  "}});
        // The state can be asked for once the hub exists. The setting below names the same profile
        // as the state.
        harness.state().llm = hub->state("balanced");
        EXPECT_TRUE(db().set_setting("performance_profile", "balanced"));
    }
    app::CommandResult summarize(std::int64_t id, bool force = false) {
        return harness.call("summarize_file", {{"fileId", id}, {"forceRegenerate", force}});
    }
    std::string status(std::int64_t id) { return db().summary_status(id); }
    std::optional<std::string> metadata(std::int64_t id) {
        return db().get_file_by_id(id).value()->metadata_json;
    }

    // Empty until the constructor body has put together the prompt that the script needs.
    std::optional<TestLlmHub> hub;
};

TEST_F(SummarizeFileTest, WritesTrimsAndStoresTheSummaryBesideTheOtherMembers) {
    // A summary that is no string, here the number 5, does not count as stored: the model writes
    // one without being forced, and it replaces the number.
    const auto id = file("/d/report.pdf", "pdf", R"({"author":"Ann","summary":5})");
    auto summary = summarize(id);
    ASSERT_TRUE(summary) << summary.error().message();
    EXPECT_EQ(*summary, "A short summary.");
    EXPECT_EQ(metadata(id), R"({"author":"Ann","summary":"A short summary."})");
    EXPECT_EQ(status(id), "done");
    EXPECT_GT(harness.state().activity->last_interactive_summary_ms.load(), 0u);
    // The count is back at zero once the command has answered.
    EXPECT_EQ(harness.state().activity->interactive_summaries.load(), 0u);

    // A stored string comes back as stored, without the model; forcing writes anew.
    exec_sql(db(),
             "UPDATE files SET metadata_json = '{\"summary\":\"  As stored \"}', "
             "summary_status = 'none'");
    // With the model unloaded, a stored answer can be told from a fresh one: the model is still
    // not loaded after the first call, and the forced call has to load it again.
    llm::unload_llm(harness.state().llm);
    EXPECT_EQ(summarize(id).value(), "  As stored ");
    // Answering from the stored text also moves the status from none to done.
    EXPECT_EQ(status(id), "done");
    EXPECT_FALSE(llm::is_llm_loaded(harness.state().llm));
    EXPECT_EQ(summarize(id, true).value(), "A short summary.");
}

TEST_F(SummarizeFileTest, RefusalsComeBeforeAnyStoredSummary) {
    const auto stored = file("/d/a.txt", "txt", R"({"summary":"Kept."})");
    const auto empty = add_indexed_file(db(), {.path = "/d/empty.txt", .extension = "txt"}).id;

    EXPECT_EQ(summarize(42).error().message(), "file 42 not found");
    // Forcing does not get round the missing chunks, and the refusal leaves the status alone.
    EXPECT_EQ(summarize(empty, true).error().message(), "file has no indexed content");
    EXPECT_EQ(status(empty), "none");

    // This file has a summary that could be handed out at once, yet the mode refuses the request
    // first.
    harness.state().app_mode->store(tasks::AppMode::performance);
    EXPECT_EQ(summarize(stored).error().message(), "mode_blocked:performance");
    harness.state().app_mode->store(tasks::AppMode::gaming);
    EXPECT_EQ(summarize(stored).error().message(), "mode_blocked:gaming");
    // Back to active, so that the setting alone causes the next refusal.
    harness.state().app_mode->store(tasks::AppMode::active);
    ASSERT_TRUE(db().set_setting("feature_summaries_enabled", "false"));
    EXPECT_EQ(summarize(stored).error().message(), "ai_disabled");
}

TEST_F(SummarizeFileTest, AFailedGenerationLeavesTheStatusAsItWas) {
    const auto id = file("/d/a.txt", "txt", R"({"camera":"X"})");
    // Set by hand, so that the test knows which status the failure has to leave behind.
    exec_sql(db(), "UPDATE files SET summary_status = 'available'");
    // Takes the place of the scripted model's state; with this one the request ends in an error
    // instead of a text.
    harness.state().llm = llm::new_llm_state(harness.data_dir.path() / "models", true, "lite");
    EXPECT_EQ(summarize(id).error().message(), "ai_disabled");
    EXPECT_EQ(status(id), "available");
    EXPECT_EQ(metadata(id), R"({"camera":"X"})");
}

TEST_F(SummarizeFileTest, ANewerRequestCancelsTheOneThatWaitsForTheModel) {
    const auto id = file("/d/a.txt", "txt", std::nullopt);
    // Loaded beforehand, so that there is an engine to lock below and the request gets as far as
    // waiting for it.
    ASSERT_TRUE(llm::ensure_llm_for_profile(harness.state().llm));
    // Declared outside the block: the engine lock is released first, and only then does get, or
    // the future's destructor after a failed check, wait for the thread.
    std::future<app::CommandResult> first;
    {
        // The model is busy: the request waits with its generation claimed.
        auto engine = harness.state().llm.engine->lock();
        // Needs a thread of its own, since this one holds the engine that the request is waiting
        // for.
        first = std::async(std::launch::async, [&] { return summarize(id); });
        // The newer generation may begin only after the request has claimed its own; begun
        // earlier, it would be the older of the two and cancel nothing. The status in the row is
        // the sign to wait for.
        ASSERT_TRUE(eventually([&] { return status(id) == "in_progress"; }, 60s));
        EXPECT_EQ(harness.call("get_summary_interrupt_count").value(), 1);
        (void)llm::begin_background_generation(harness.state().llm);
    }
    const auto answer = first.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "cancelled");
    EXPECT_EQ(status(id), "available");
    EXPECT_EQ(metadata(id), std::nullopt);
}

}  // namespace
}  // namespace app_lib::test
