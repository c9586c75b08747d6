// The background-task slot: one maintenance job at a time, its progress and
// its release broadcast, and a busy slot refused with the running job's key.
#include <gtest/gtest.h>

#include "support/recording_app.h"
#include "tasks/task_slot.h"

namespace app_lib::tasks {
namespace {

// Drives the background-task slot through its start, progress, finish and query functions, and
// checks both the slot's content and the events the app handle recorded. GoogleTest builds a new
// fixture for each test, so a test begins with its own TestApp. The slot and the recording handle
// both belong to that TestApp, and the two accessors give short access to them. State changes
// appear under "task-state" and progress under "task-progress".
class TaskSlotTest : public ::testing::Test {
  protected:
    TaskSlot& slot() { return *test_app.state().background_task; }
    test::RecordingAppHandle& app() { return *test_app.app; }

    test::TestApp test_app;
};

TEST_F(TaskSlotTest, StartRefusesWhileAJobRunsAndNamesTheRunningJob) {
    ASSERT_TRUE(start_background_task(slot(), app(), TaskKind::backfill_captions));
    // Two layers are opened here: value() takes the optional out of the result, and the check
    // below asks whether a job is in it.
    const auto started = current_background_task(slot()).value();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->done, 0u);
    EXPECT_EQ(started->total, 0u);
    EXPECT_EQ(started->current, std::nullopt);
    EXPECT_GT(started->started_at_ms, 0u);

    // One kind differs from the running job and one equals it. Both are refused, and the message
    // names the running job rather than the requested one.
    for (TaskKind other : {TaskKind::find_duplicates, TaskKind::backfill_captions}) {
        auto refused = start_background_task(slot(), app(), other);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), "task_already_running:backfill_captions");
    }
    // Compares the whole record, start time included, so a refused start may not touch the running
    // job.
    EXPECT_EQ(current_background_task(slot()).value(), started);
    EXPECT_EQ(app().payloads("task-state").size(), 1u);  // refusals emit nothing
    EXPECT_EQ(app().payloads("task-state")[0]["key"], "backfill_captions");
    EXPECT_EQ(app().payloads("task-state")[0]["current"], nullptr);
}

TEST_F(TaskSlotTest, ProgressOnlyReachesTheJobOfItsKind) {
    // Nothing running: ignored.
    ASSERT_TRUE(report_task_progress(slot(), app(), TaskKind::find_duplicates, 1, 2, "a"));
    ASSERT_TRUE(start_background_task(slot(), app(), TaskKind::model_reload));
    // A report of another kind succeeds but is dropped, so a late report from one job cannot alter
    // the progress of another.
    ASSERT_TRUE(report_task_progress(slot(), app(), TaskKind::find_duplicates, 1, 2, "a"));
    EXPECT_TRUE(app().payloads("task-progress").empty());

    ASSERT_TRUE(report_task_progress(slot(), app(), TaskKind::model_reload, 3, 9, "x.pdf"));
    ASSERT_TRUE(report_task_progress(slot(), app(), TaskKind::model_reload, 4, 9, std::nullopt));
    const auto progress = app().payloads("task-progress");
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0]["current"], "x.pdf");
    EXPECT_EQ(progress[1]["done"], 4);
    EXPECT_EQ(progress[1]["current"], nullptr);
    // A report without a current item clears the earlier "x.pdf" instead of keeping it.
    EXPECT_EQ(current_background_task(slot()).value()->current, std::nullopt);
}

TEST_F(TaskSlotTest, FinishEmptiesTheSlotEveryTime) {
    ASSERT_TRUE(start_background_task(slot(), app(), TaskKind::regenerate_summaries));
    ASSERT_TRUE(finish_background_task(slot(), app()));
    EXPECT_EQ(current_background_task(slot()).value(), std::nullopt);
    ASSERT_TRUE(finish_background_task(slot(), app()));  // already empty: null again
    // The first element is taken from the recording itself, so this comparison fixes the number of
    // events at three and the last two as null: one start and two finishes.
    EXPECT_EQ(app().payloads("task-state"),
              (std::vector<json::OrderedJson>{app().payloads("task-state")[0], nullptr, nullptr}));
    EXPECT_TRUE(start_background_task(slot(), app(), TaskKind::find_duplicates));
}

TEST_F(TaskSlotTest, JsonFormKeepsItsKeyOrder) {
    const TaskProgress progress{.key = TaskKind::scrub_blip_artifacts,
                                .done = 2,
                                .total = 5,
                                .current = "b.jpg",
                                .started_at_ms = 1700000000000};
    // The dumped text is compared, because comparing parsed objects could miss a change in the
    // order of keys.
    EXPECT_EQ(json::dump(to_json(progress)),
              R"({"key":"scrub_blip_artifacts","done":2,"total":5,"current":"b.jpg",)"
              R"("started_at_ms":1700000000000})");
    EXPECT_EQ(task_label(TaskKind::find_duplicates), "Find duplicates");
    EXPECT_EQ(task_label(TaskKind::regenerate_summaries), "Regenerate AI summaries");
}

}  // namespace
}  // namespace app_lib::tasks
