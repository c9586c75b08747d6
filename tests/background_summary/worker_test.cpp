// The background summary worker over a real database: what holds it back, which
// document it chooses, what each outcome does to the file and the record, and
// how long it rests.
#include <gtest/gtest.h>

#include "app/summary_worker.h"

#include "background_summary/worker.h"
#include "db/metadata_queries.h"
#include "support/db_test_database.h"
#include "support/recording_app.h"

namespace app_lib::background_summary {
namespace {

using std::chrono::milliseconds;

// Stores a summary like the summary command, or fails as told; each call can
// take time on the fake clock.
class ScriptedGenerator final : public SummaryGenerator {
  public:
    ScriptedGenerator(db::Database& db, test::FakeClock& clock) : db_(db), clock_(clock) {}

    // The call is recorded and the clock moved before the failure check, so a failing summary also
    // counts in calls and takes time. Only a success writes the summary and sets the status to
    // "done", which takes the file out of the worker's next choice. A failure leaves the status to
    // the worker.
    std::expected<std::string, SummaryError> summarize_file(std::int64_t file_id) override {
        calls.push_back(file_id);
        clock_.advance(takes);
        if (failure) return std::unexpected(*failure);
        (void)db::set_file_metadata_member(db_, file_id, "summary", "short");
        (void)db_.set_summary_status(file_id, "done");
        return "short";
    }

    // File ids in the order the worker asked for them. The tests read both the choice and the
    // absence of work from this list.
    std::vector<std::int64_t> calls;
    std::optional<SummaryError> failure;
    // Fake duration of one call. The default of 100 ms lies below the shortest rest after a
    // summary, so tests that do not set it see a rest of 500 ms.
    milliseconds takes{100};

  private:
    // Both references point into the fixture, which declares the app and the clock before the
    // generator so that they outlive it.
    db::Database& db_;
    test::FakeClock& clock_;
};

// Joins a test app, a fake clock, a scripted generator and a worker. Tests arrange rows and shared
// state, call pass() by hand and then read the generator's calls, the record and the published
// events. The members are public because the case tables reach them through lambdas that are not
// members of the class.
class SummaryWorkerTest : public ::testing::Test {
  public:
    // A default record has enabled set to false, so it is switched on here for every test.
    SummaryWorkerTest() { state().summary_state->lock()->enabled = true; }

    app::AppState& state() { return test_app.state(); }
    db::Database& db() { return *state().db; }

    // Writes the row directly so that a test can choose the priority and the time of full
    // indexing, the two values that order the folders. The path goes into the SQL text as it
    // stands, so it must not hold a single quote.
    void add_folder(const std::string& path, std::int64_t priority = 0,
                    const std::string& fully_indexed_at = "2026-01-01T00:00:00+00:00") {
        test::exec_sql(db(), fmt::format("INSERT INTO folders (path, priority, fully_indexed_at, "
                                         "created_at) VALUES ('{}', {}, '{}', 'x')",
                                         path, priority, fully_indexed_at));
    }

    // The extension is given separately and kept in its own spelling, so a test can store "TXT" as
    // well as "txt". The returned id is what the generator later records.
    std::int64_t add_file(const std::string& path, const std::string& extension,
                          const std::string& indexed_at = "2026-01-01T00:00:00+00:00") {
        return test::store_file(db(), test::make_file(path, extension, indexed_at)).value();
    }

    std::string status_of(std::int64_t id) { return db().summary_status(id); }

    // Returns a copy, so a test can compare the values without keeping the record locked while the
    // worker runs.
    BackgroundSummaryState record() { return *state().summary_state->lock(); }
    std::vector<json::OrderedJson> events() {
        return test_app.app->payloads("background-summary-state");
    }

    // The order of these members matters: the generator needs the database and the clock, and the
    // worker needs all three. Destruction runs the other way, so the worker goes first.
    test::TestApp test_app;
    test::FakeClock clock;
    // Shared with the extra workers that some tests build, so calls collects the requests of all
    // of them.
    std::shared_ptr<ScriptedGenerator> generator = std::make_shared<ScriptedGenerator>(db(), clock);
    SummaryWorker worker{app::summary_context(*test_app.app), generator, {}, clock};
};

// The stored setting must be in place before start(), whose single event already carries the stop
// and its reason. The file still counts in the total, because a stop holds the work back without
// hiding how much there is.
TEST_F(SummaryWorkerTest, AStopStoredAtLaunchHoldsFromTheFirstEvent) {
    add_folder("/docs");
    add_file("/docs/a.txt", "txt");
    ASSERT_TRUE(db().set_setting("bg_summary_stopped", "true"));
    worker.start();
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0]["stopped_by_user"], true);
    EXPECT_EQ(events()[0]["pause_reason"], "Stopped by you");
    EXPECT_EQ(events()[0]["total"], 1);
    worker.pass();
    worker.pass();
    EXPECT_TRUE(generator->calls.empty());
}

// Each case closes one gate, runs two passes and opens the gate again. A waiting file is present
// throughout, so an empty call list means that the gate held and not that there was nothing to do.
TEST_F(SummaryWorkerTest, GatesGiveTheirReasonOnce) {
    add_folder("/docs");
    add_file("/docs/a.txt", "txt");
    const struct {
        const char* reason;
        std::function<void(SummaryWorkerTest&)> arrange;
    } cases[] = {
        {"Mode: Gaming", [](auto& t) { t.state().app_mode->store(tasks::AppMode::gaming); }},
        {"Mode: Performance",
         [](auto& t) { t.state().app_mode->store(tasks::AppMode::performance); }},
        {"AI summaries off",
         [](auto& t) { ASSERT_TRUE(t.db().set_setting("feature_summaries_enabled", "false")); }},
        {"Indexing", [](auto& t) { t.state().activity->indexing_active = true; }},
        {"Indexing queue",
         [](auto& t) { t.state().index_queue->enqueue_folder(*t.test_app.app, "/later"); }},
        {"Outside active hours",
         [](auto& t) {
             // Minutes of the day: 1320 is 22:00 and 360 is 06:00, so the span crosses midnight.
             // The clock is then set to 21:59, minute 1319, one minute before it opens.
             ASSERT_TRUE(t.db().set_setting("active_hours_global",
                                            R"({"enabled":true,"start":1320,"end":360})"));
             t.clock.set_local_minute(21 * 60 + 59);
         }},
        {"Find duplicates",
         [](auto& t) {
             *t.state().background_task->lock() =
                 tasks::TaskProgress{.key = tasks::TaskKind::find_duplicates};
         }},
        {"Recent activity",
         [](auto& t) {
             // A request counts as recent for 5000 ms, so 4999 ms ago is the last millisecond that
             // still holds the worker. The case after it leaves the time alone and raises the
             // count of running requests.
             t.state().activity->last_interactive_summary_ms = unix_ms(t.clock.now()) - 4999;
         }},
        {"Recent activity", [](auto& t) { t.state().activity->interactive_summaries = 1; }},
    };
    for (const auto& c : cases) {
        test_app.app->clear_events();
        c.arrange(*this);
        // A new worker for each case has not yet reported anything. The last two cases share a
        // reason, and each must still publish it once.
        SummaryWorker fresh{app::summary_context(*test_app.app), generator, {}, clock};
        fresh.pass();
        fresh.pass();  // the same reason again: not published twice
        EXPECT_TRUE(generator->calls.empty()) << c.reason;
        ASSERT_EQ(events().size(), 1u) << c.reason;
        EXPECT_EQ(events()[0]["pause_reason"], c.reason);
        EXPECT_EQ(events()[0]["current"], nullptr);
        // Undo for the next case.
        state().app_mode->store(tasks::AppMode::active);
        (void)db().delete_setting("feature_summaries_enabled");
        (void)db().delete_setting("active_hours_global");
        // Anything left over here would keep holding the worker, and the next case could report
        // the wrong reason. The clock stays at 21:59, which does no harm once the active hours are
        // deleted.
        state().activity->indexing_active = false;
        state().activity->interactive_summaries = 0;
        state().activity->last_interactive_summary_ms = 0;
        state().index_queue->clear_pending(*test_app.app);
        state().background_task->lock()->reset();
    }
}

TEST_F(SummaryWorkerTest, ActiveHoursAcrossMidnightIncludeBothEnds) {
    ASSERT_TRUE(
        db().set_setting("active_hours_global", R"({"enabled":true,"start":1320,"end":360})"));
    // With a span from 1320 to 360, minute 1410 (23:30) lies after the start and 359 (05:59)
    // before the end. Minute 360 is still inside, while 361 and 1319 are outside and hold the
    // worker.
    const struct {
        int minute;
        bool held;
    } cases[] = {{23 * 60 + 30, false},
                 {5 * 60 + 59, false},
                 {6 * 60, false},
                 {6 * 60 + 1, true},
                 {21 * 60 + 59, true}};
    for (const auto& c : cases) {
        clock.set_local_minute(c.minute);
        test_app.app->clear_events();
        SummaryWorker fresh{app::summary_context(*test_app.app), generator, {}, clock};
        fresh.pass();  // no folder: idle, or held outside the hours
        ASSERT_EQ(events().size(), 1u);
        // An idle worker publishes null as its reason, which compares unequal to the text and
        // gives false, so one check serves both outcomes.
        EXPECT_EQ(events()[0]["pause_reason"] == "Outside active hours", c.held) << c.minute;
    }
}

// Rows are stored against the expected order: "/late" before "/early", and b.md before a.TXT. A
// choice by row order would therefore fail. "/a_b" and "/Top" come first by date and by priority,
// but own no file, so they must be passed over without taking "/axb/x.txt" or "/top/y.txt".
TEST_F(SummaryWorkerTest, ChoosesByPriorityThenFirstIndexedAndMatchesFolderPathsExactly) {
    add_folder("/late", 0, "2026-03-01T00:00:00+00:00");
    add_folder("/early", 0, "2026-02-01T00:00:00+00:00");
    add_folder("/a_b", 0, "2026-01-01T00:00:00+00:00");  // "_" is no wildcard
    add_folder("/Top", 5, "2026-04-01T00:00:00+00:00");  // nothing of its own under it
    add_file("/axb/x.txt", "txt");
    add_file("/top/y.txt", "txt");  // another case: another folder
    const auto late = add_file("/late/a.txt", "txt");
    const auto second = add_file("/early/b.md", "md", "2026-01-02T00:00:00+00:00");
    const auto first = add_file("/early/a.TXT", "TXT", "2026-01-01T00:00:00+00:00");
    add_file("/early/c.png", "png");  // not summarised

    worker.pass();
    worker.pass();
    worker.pass();
    // "/early" was fully indexed in February and "/late" in March, so both files of "/early" come
    // first. Among those, the one indexed on 1 January precedes the one of 2 January.
    EXPECT_EQ(generator->calls, (std::vector<std::int64_t>{first, second, late}));
    worker.pass();  // only files outside every folder remain
    EXPECT_EQ(generator->calls.size(), 3u);
    // Running out of eligible files is not a hold, so there is no reason, and the folder shown
    // before is cleared.
    EXPECT_EQ(record().pause_reason, std::nullopt);
    EXPECT_EQ(record().current_folder_path, std::nullopt);
}

// The total and the choice must agree on which extensions count, whatever their case. If the total
// counted a file that is never chosen, done would stop short of it.
TEST_F(SummaryWorkerTest, ProgressReachesItsTotal) {
    add_folder("/docs");
    for (const char* name : {"a.TXT", "b.ini", "c.h", "d.doc", "e.PDF"}) {
        const std::string path = std::string("/docs/") + name;
        add_file(path, std::filesystem::path(path).extension().string().substr(1));
    }
    worker.start();
    EXPECT_EQ(record().total, 5u);
    // Five passes summarise the five files. The sixth finds nothing and must leave both done and
    // total at 5.
    for (int i = 0; i < 6; ++i) worker.pass();
    EXPECT_EQ(generator->calls.size(), 5u);
    EXPECT_EQ(record().done, 5u);
    EXPECT_EQ(record().total, 5u);
}

TEST_F(SummaryWorkerTest, EachOutcomeLeavesTheFileAsItShould) {
    add_folder("/docs");
    const auto id = add_file("/docs/a.txt", "txt");
    const struct {
        SummaryFailure kind;
        std::string status;  // afterwards
        std::optional<std::string> reason;
        milliseconds rest;
    } cases[] = {
        {SummaryFailure::cancelled, "in_progress", std::nullopt, milliseconds(500)},
        {SummaryFailure::model_unavailable, "available", "AI model unavailable: no model",
         std::chrono::seconds(60)},
        {SummaryFailure::generation_failed, "failed", std::nullopt, milliseconds(500)},
    };
    for (const auto& c : cases) {
        // Each case starts again from "in_progress", a status that does not keep the file from
        // being chosen. Without this, the previous outcome would carry over into the next case.
        ASSERT_TRUE(db().set_summary_status(id, "in_progress"));
        generator->failure = SummaryError{c.kind, "no model"};
        // The whole PassEnd is compared, so the pass must also not report a hold. The generator
        // takes 100 ms, which gives the shortest rest of 500 ms, while a missing model makes the
        // worker rest a minute.
        EXPECT_EQ(worker.pass(), PassEnd{.rest = c.rest});
        EXPECT_EQ(status_of(id), c.status);
        // Only the missing model leaves a reason, built from a fixed prefix and the error's
        // message. The failed generation that follows must clear it again.
        EXPECT_EQ(record().pause_reason, c.reason);
    }
    // A failed file leaves the choice and the total.
    generator->failure.reset();
    worker.pass();
    // The generator would succeed now, yet the count stays at the three earlier calls because a
    // file marked "failed" is not tried again.
    EXPECT_EQ(generator->calls.size(), 3u);
    EXPECT_EQ(record().total, 0u);
}

TEST_F(SummaryWorkerTest, RestsAsLongAsTheSummaryTookWithinBounds) {
    add_folder("/docs");
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        add_file(std::string("/docs/") + name, "txt");
    // The rest equals the time taken, held between 500 and 3000 ms: 100 becomes 500, 1200 stays,
    // and 10000 becomes 3000. Every round uses up one file, hence three files for three cases.
    const struct {
        milliseconds takes;
        milliseconds rest;
    } cases[] = {{milliseconds(100), milliseconds(500)},
                 {milliseconds(1200), milliseconds(1200)},
                 {std::chrono::seconds(10), milliseconds(3000)}};
    for (const auto& c : cases) {
        generator->takes = c.takes;
        EXPECT_EQ(worker.pass(), PassEnd{.rest = c.rest});
    }
}

// The loose file lies in no folder, so it is never chosen, but the overall total still counts it.
// That is why total is 1 while the folder's total is 0.
TEST_F(SummaryWorkerTest, WithoutWorkItPublishesFreshTotalsAndWaitsAMinute) {
    add_file("/loose/a.txt", "txt");
    EXPECT_EQ(worker.pass(), PassEnd{.rest = std::chrono::seconds(60)});
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0]["pause_reason"], nullptr);
    EXPECT_EQ(events()[0]["total"], 1);
    EXPECT_EQ(events()[0]["current_folder_total"], 0);
}

TEST_F(SummaryWorkerTest, PauseAndStopPublishTheirReasons) {
    add_folder("/docs");
    add_file("/docs/a.txt", "txt");
    set_summary_paused_by_user(*state().summary_state, true);
    worker.pass();
    EXPECT_EQ(events().back()["pause_reason"], "Paused by you");
    // Stopping also clears the pause. Once the stop is lifted below, the worker therefore goes
    // straight back to work and does not fall back to "Paused by you".
    set_summary_stopped_by_user(*test_app.app, *state().summary_state, true);
    EXPECT_EQ(record().paused_by_user, false);
    worker.pass();
    EXPECT_EQ(events().back()["pause_reason"], "Stopped by you");
    EXPECT_TRUE(generator->calls.empty());
    set_summary_stopped_by_user(*test_app.app, *state().summary_state, false);
    worker.pass();
    EXPECT_EQ(generator->calls.size(), 1u);
}

TEST_F(SummaryWorkerTest, AnInteractiveSummaryHoldsTheWorkerWhileItRuns) {
    add_folder("/docs");
    add_file("/docs/a.txt", "txt");
    tasks::Activity& activity = *state().activity;
    {
        // The request object stamps the time and raises the count when built, and lowers the count
        // when it goes out of scope.
        InteractiveSummary request(activity, clock);
        EXPECT_EQ(activity.last_interactive_summary_ms, unix_ms(clock.now()));
        // After a minute the stamp is far older than the 5000 ms window, so only the count of
        // running requests can still hold the worker.
        clock.advance(std::chrono::seconds(60));  // a long generation
        worker.pass();
        EXPECT_TRUE(generator->calls.empty());
        EXPECT_EQ(record().pause_reason, "Recent activity");
    }
    EXPECT_EQ(activity.interactive_summaries, 0u);
    // The stamp dates from the start of the request and is a minute old by now, so no further wait
    // follows its end.
    worker.pass();
    EXPECT_EQ(generator->calls.size(), 1u);
}

TEST_F(SummaryWorkerTest, AQuestionHoldsTheWorkerUntilItsLastToken) {
    add_folder("/docs");
    add_file("/docs/a.txt", "txt");
    {
        // The turn holds the worker for as long as this object lives. The clock does not move in
        // this test, so the pass after the scope shows that a question leaves no waiting window
        // behind.
        const llm::InteractiveTurns::Turn question(*state().llm.interactive);
        worker.pass();
        EXPECT_TRUE(generator->calls.empty());
        EXPECT_EQ(record().pause_reason, "Recent activity");
    }
    worker.pass();  // resumes at once after it
    EXPECT_EQ(generator->calls.size(), 1u);
}

TEST_F(SummaryWorkerTest, TheLoopRestsHalfASecondMoreBeforeEveryPass) {
    // Allows the loop three sleeps, after which it returns. The test never sets the cancel flag
    // itself.
    clock.sleeps_left = 3;
    run_background_summary_worker(worker, clock, runtime::CancelFlag());
    // Idle: the half second after the start, then the minute and the half second.
    EXPECT_EQ(clock.sleeps(), (std::vector<milliseconds>{milliseconds(500), milliseconds(60'500),
                                                         milliseconds(60'500)}));
    EXPECT_TRUE(clock.waits().empty());
}

// Held back, the worker neither sleeps nor looks again on a period: it waits
// for a change, or for the time at which its hold ends by itself.
TEST_F(SummaryWorkerTest, HeldBackItWaitsForAChangeOrTheEndOfItsHold) {
    add_folder("/docs");
    add_file("/docs/a.txt", "txt");
    const std::uint64_t now = unix_ms(clock.now());
    const struct {
        const char* what;
        std::function<void(SummaryWorkerTest&)> arrange;
        // The time at which the hold ends by itself, or nothing when only a change can end it, as
        // with a pause or running indexing.
        std::optional<timefmt::TimePoint> until;
    } cases[] = {
        {"paused by the user",
         [](auto& t) { set_summary_paused_by_user(*t.state().summary_state, true); }, std::nullopt},
        {"indexing", [](auto& t) { t.state().activity->set_indexing_active(true); }, std::nullopt},
        {"outside the active hours",
         [](auto& t) {
             ASSERT_TRUE(t.db().set_setting("active_hours_global",
                                            R"({"enabled":true,"start":1320,"end":360})"));
         },
         clock.now() + std::chrono::hours(10)},  // 12:00 to 22:00
        {"a recent request",
         [&](auto& t) { t.state().activity->last_interactive_summary_ms = now - 1000; },
         timefmt::from_unix_ms(static_cast<std::int64_t>(now) + 4000)},
    };
    for (const auto& c : cases) {
        c.arrange(*this);
        // For the recent request, the stamp is 1000 ms old and the window 5000 ms long, so the
        // hold ends 4000 ms from now. The worker must hand over that exact time, since the loop
        // waits for it and does not poll.
        EXPECT_EQ(worker.pass(), (PassEnd{.held_back = true, .hold_until = c.until})) << c.what;
        // Undo for the next case.
        set_summary_paused_by_user(*state().summary_state, false);
        state().activity->set_indexing_active(false);
        (void)db().delete_setting("active_hours_global");
        state().activity->last_interactive_summary_ms = 0;
    }
    EXPECT_TRUE(generator->calls.empty());

    set_summary_paused_by_user(*state().summary_state, true);
    clock.sleeps_left = 3;
    // The budget of three covers sleeps and waits together: one sleep after the start, then two
    // waits. Neither wait has an end time, because a pause by the user does not run out.
    run_background_summary_worker(worker, clock, runtime::CancelFlag());
    EXPECT_EQ(clock.sleeps(), std::vector<milliseconds>{milliseconds(500)});  // after the start
    EXPECT_EQ(clock.waits(),
              (std::vector<std::optional<timefmt::TimePoint>>{std::nullopt, std::nullopt}));
}

// Each change that may end a hold wakes the worker's wait.
TEST_F(SummaryWorkerTest, EveryChangeThatMayEndAHoldWakesIt) {
    // Some cases write a value that is already there: the fixture has enabled set and no pause.
    // The wake must come all the same, so the setters signal on every call and not only on a
    // difference.
    const struct {
        const char* what;
        std::function<void(SummaryWorkerTest&)> change;
    } cases[] = {
        {"resumed", [](auto& t) { set_summary_paused_by_user(*t.state().summary_state, false); }},
        {"enabled",
         [](auto& t) { set_summaries_enabled(*t.test_app.app, *t.state().summary_state, true); }},
        {"stopped",
         [](auto& t) {
             set_summary_stopped_by_user(*t.test_app.app, *t.state().summary_state, false);
         }},
        {"the mode", [](auto& t) { t.state().app_mode->store(tasks::AppMode::active); }},
        {"a setting",
         [](auto& t) { ASSERT_TRUE(t.db().set_setting("feature_summaries_enabled", "true")); }},
        {"indexing", [](auto& t) { t.state().activity->set_indexing_active(false); }},
        {"the queue",
         [](auto& t) { t.state().index_queue->enqueue_folder(*t.test_app.app, "/later"); }},
        {"a maintenance job",
         [](auto& t) {
             ASSERT_TRUE(tasks::start_background_task(*t.state().background_task, *t.test_app.app,
                                                      tasks::TaskKind::find_duplicates));
         }},
        {"an interactive summary",
         [](auto& t) { InteractiveSummary request(*t.state().activity, t.clock); }},
        {"a question",
         [](auto& t) { const llm::InteractiveTurns::Turn turn(*t.state().llm.interactive); }},
    };
    runtime::Notify& wake = worker.wake_signal();
    // The signal is emptied before each change, so a wake left over from the case before cannot
    // pass for this one. A wait of 0 ms only asks whether a signal is pending.
    for (const auto& c : cases) {
        (void)wake.wait_for(milliseconds(0));
        c.change(*this);
        EXPECT_TRUE(wake.wait_for(milliseconds(0))) << c.what;
    }
    (void)wake.wait_for(milliseconds(0));
    (void)worker.pass();  // its own reports wake nothing
    // If publishing its own record woke the worker, a held worker would end its wait at once on
    // every round and spin.
    EXPECT_FALSE(wake.wait_for(milliseconds(0)));
}

}  // namespace
}  // namespace app_lib::background_summary
