// The folder schedule loop and the model idle monitor, pass by pass on a fake clock.
#include <gtest/gtest.h>

#include "app/background_loops.h"
#include "llm/llm_state.h"
#include "support/eventually.h"
#include "support/queue_clock.h"
#include "support/recording_app.h"
#include "support/test_llm.h"

namespace app_lib::app {
namespace {

// Exercises two background jobs: the one that queues folders at their scheduled start, and the one
// that unloads an idle language model. The schedule tests write folder rows straight into the test
// app's database, run a single pass or the whole loop, and then read back the index queue and the
// stored starts. The idle tests load a model, date its last use back and look at the model state
// and the `llm-status` events. Time in the schedule tests is counted from the fake clock's noon.
class ScheduleLoopTest : public ::testing::Test {
  protected:
    // `last_scan` and `scheduled_at` go into the statement as raw SQL, so callers pass either NULL
    // or a literal with its own single quotes. The path is quoted here.
    void add_folder(const std::string& path, const std::string& last_scan,
                    const std::string& scheduled_at, int enabled = 1) {
        test::exec_sql(*test_app.state().db,
                       fmt::format("INSERT INTO folders (path, enabled, last_scan, scheduled_at, "
                                   "created_at) VALUES ('{}', {}, {}, {}, 'x')",
                                   path, enabled, last_scan, scheduled_at));
    }

    // An empty result means that the folder exists and its start is cleared. A missing row gives a
    // text instead, so that it cannot pass for a consumed start.
    std::optional<std::string> scheduled_at(const std::string& path) {
        const auto folders = test_app.state().db->list_folders().value();
        for (const auto& folder : folders) {
            if (folder.path == path) return folder.scheduled_at;
        }
        return "no such folder";
    }

    test::TestApp test_app;
    test::FakeClock clock;  // 2026-06-01T12:00:00Z
};

// A start is consumed when it is past and the folder has no last scan, be that NULL or an empty
// text. The enabled flag does not matter: "/disabled" is queued too.
TEST_F(ScheduleLoopTest, QueuesNeverScannedFoldersWhoseStartHasCome) {
    add_folder("/due", "NULL", "'2026-06-01T11:59:00+00:00'");
    add_folder("/disabled", "NULL", "'2026-06-01T13:00:00+02:00'", 0);  // 11:00 UTC: due
    add_folder("/empty-scan", "''", "'2026-01-01T00:00:00Z'");
    // Its start is long past, but the folder has been scanned, so it is neither queued nor
    // cleared.
    add_folder("/scanned", "'2026-05-01T00:00:00+00:00'", "'2026-01-01T00:00:00Z'");
    add_folder("/future", "NULL", "'2026-06-01T12:02:00Z'");
    // A date without a time does not count as a start, although that day has already begun.
    add_folder("/date-only", "NULL", "'2026-06-01'");
    add_folder("/unscheduled", "NULL", "NULL");
    // Already queued: still consumed, and left at its place.
    test_app.state().index_queue->enqueue_folder(*test_app.app, "/due");

    // "/future" starts at 12:02, two minutes after the clock's noon, and is the only valid start
    // still ahead.
    EXPECT_EQ(run_schedule_pass(*test_app.app, clock.now()),
              clock.now() + std::chrono::minutes(2));  // the next start
    // "/due" appears once and in front, because the pass did not add it a second time.
    EXPECT_EQ(test_app.queued_paths(),
              (std::vector<std::string>{"/due", "/disabled", "/empty-scan"}));
    // Consuming a start clears it in the database; the others keep their text exactly as it was
    // written.
    EXPECT_EQ(scheduled_at("/due"), std::nullopt);
    EXPECT_EQ(scheduled_at("/disabled"), std::nullopt);
    EXPECT_EQ(scheduled_at("/scanned"), "2026-01-01T00:00:00Z");
    EXPECT_EQ(scheduled_at("/future"), "2026-06-01T12:02:00Z");
    EXPECT_EQ(scheduled_at("/date-only"), "2026-06-01");

    // Consumed once: a second pass queues nothing more.
    test_app.state().index_queue->clear_pending(*test_app.app);
    // With the queue emptied, only the cleared starts can keep the folders from being queued
    // again.
    run_schedule_pass(*test_app.app, clock.now());
    EXPECT_TRUE(test_app.queued_paths().empty());
}

// The loop passes at once, then waits for the next start, not for a period.
TEST_F(ScheduleLoopTest, TheLoopWaitsForTheNextStart) {
    add_folder("/due", "NULL", "'2026-06-01T11:59:00+00:00'");
    add_folder("/later", "NULL", "'2026-06-01T15:30:00Z'");
    const timefmt::TimePoint start = clock.now();
    // Lets the loop wait once and then end, since nobody cancels the flag passed to it.
    clock.sleeps_left = 1;
    run_folder_schedule_loop(*test_app.app, clock, runtime::CancelFlag());
    EXPECT_TRUE(clock.sleeps().empty());
    // From 12:00 to 15:30 are 210 minutes, so the wait is aimed at the start of "/later".
    EXPECT_EQ(clock.waits(),
              (std::vector<std::optional<timefmt::TimePoint>>{start + std::chrono::minutes(210)}));
    // "/later" can only be here because the loop made another pass after its wait.
    EXPECT_EQ(test_app.queued_paths(), (std::vector<std::string>{"/due", "/later"}));
    EXPECT_EQ(scheduled_at("/later"), std::nullopt);
}

// A folder scheduled anew and the return to `active` wake the loop's wait.
TEST_F(ScheduleLoopTest, ANewScheduleOrTheReturnToActiveWakesTheLoop) {
    test::TestQueueClock real_time(timefmt::to_unix_ms(clock.now()));
    // Set before the loop starts, so that its first pass already leaves "/due" alone.
    test_app.state().app_mode->store(tasks::AppMode::gaming);
    add_folder("/due", "NULL", "'2026-06-01T11:00:00Z'");
    const runtime::CancelFlag stop;
    // The thread uses `real_time` and `stop` by reference. Both are declared before it, so they
    // are destroyed only after the jthread has joined.
    std::jthread loop([&] { run_folder_schedule_loop(*test_app.app, real_time, stop); });
    // A first wait means that the first pass is over; checked earlier, the empty queue would prove
    // nothing.
    ASSERT_TRUE(test::eventually([&] { return real_time.waits() == 1; }));
    EXPECT_TRUE(test_app.queued_paths().empty());

    test_app.state().app_mode->store(tasks::AppMode::active);
    ASSERT_TRUE(test::eventually(
        [&] { return test_app.queued_paths() == std::vector<std::string>{"/due"}; }));

    // As the scheduling command does: the stored start, then the queued folder.
    add_folder("/new", "NULL", "'2026-06-01T13:00:00Z'");
    // 3'600'000 ms are one hour, which gives the same 13:00 as the row above. The row has to exist
    // before this call wakes the loop, or the pass that follows would not find the new start.
    test_app.state().index_queue->enqueue_folder(*test_app.app, "/new",
                                                 timefmt::to_unix_ms(clock.now()) + 3'600'000);
    // The fake clock has not moved, so this is 13:00: the loop has read the new row and now waits
    // for it.
    ASSERT_TRUE(test::eventually(
        [&] { return real_time.last_due() == clock.now() + std::chrono::hours(1); }));
    // The jthread joins at the end of the scope, which needs the loop to have returned.
    stop.cancel();
}

// A pass outside active mode must also leave the start stored, otherwise the second pass would
// have nothing to queue.
TEST_F(ScheduleLoopTest, WaitsOutsideActiveMode) {
    add_folder("/due", "NULL", "'2026-06-01T11:00:00Z'");
    test_app.state().app_mode->store(tasks::AppMode::gaming);
    run_schedule_pass(*test_app.app, clock.now());
    EXPECT_TRUE(test_app.queued_paths().empty());
    test_app.state().app_mode->store(tasks::AppMode::active);
    run_schedule_pass(*test_app.app, clock.now());
    EXPECT_EQ(test_app.queued_paths(), std::vector<std::string>{"/due"});
}

TEST(ModelIdleMonitor, UnloadsAnIdleLanguageModelUnlessKeptLoaded) {
    using std::chrono::seconds;
    // A model used 599 seconds ago stays and one used 659 seconds ago goes, while `keep` holds a
    // model however long it has been idle.
    const struct {
        bool loaded;
        seconds idle;
        bool keep;
        bool unloaded;
    } cases[] = {
        {true, seconds(599), false, false},
        {true, seconds(659), false, true},
        {true, seconds(6000), true, false},
        {false, seconds(6000), false, false},
    };
    test::TestLlmHub llm_hub;
    for (const auto& c : cases) {
        test::TestApp test_app;
        llm::LlmState& state = test_app.state().llm;
        state = llm_hub.state();
        if (c.loaded) {
            ASSERT_TRUE(llm::load_llm_by_id(state, "qwen2.5-0.5b"));
            // The pass takes no clock, so the idle time is made by dating the last use back on the
            // steady clock. The row without a model skips this and its idle value goes unused.
            state.status->touch(std::chrono::steady_clock::now() - c.idle);
        }
        state.keep_loaded->store(c.keep);
        run_idle_monitor_pass(*test_app.app);
        EXPECT_EQ(llm::is_llm_loaded(state), c.loaded && !c.unloaded) << c.idle.count();
        const auto events = test_app.app->payloads("llm-status");
        if (c.unloaded) {
            EXPECT_EQ(events, (std::vector<json::OrderedJson>{{{"loaded", false}}}));
        } else {
            // Neither a model that stays nor one that was never loaded may announce anything.
            EXPECT_TRUE(events.empty());
        }
    }
}

TEST(ModelIdleMonitor, ChecksOnceAMinute) {
    test::TestLlmHub llm_hub;
    test::TestApp test_app;
    test::FakeClock clock;
    // Ends the loop after three sleeps, enough to show that later passes do not announce the
    // unload again.
    clock.sleeps_left = 3;
    llm::LlmState& state = test_app.state().llm;
    state = llm_hub.state();
    ASSERT_TRUE(llm::load_llm_by_id(state, "qwen2.5-0.5b"));
    state.status->touch(std::chrono::steady_clock::now() - std::chrono::seconds(600));
    run_model_idle_monitor(*test_app.app, clock, runtime::CancelFlag());
    EXPECT_EQ(clock.sleeps().size(), 3u);
    EXPECT_EQ(clock.sleeps()[0], std::chrono::milliseconds(kIdleMonitorPeriod));
    EXPECT_FALSE(llm::is_llm_loaded(state));
    // Loaded no more after the first pass: one unload announced.
    EXPECT_EQ(test_app.app->payloads("llm-status").size(), 1u);
}

}  // namespace
}  // namespace app_lib::app
