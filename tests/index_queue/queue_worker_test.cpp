// The queue worker: its selection (priority, queue order, scheduled starts,
// active hours with an injected clock, the app mode) as tables, and whole
// runs of real folders: a complete run, a pause that stays a pause, a stop,
// the requeue of a run cancelled by a mode switch, a scheduled start, and a
// folder that waits for the vectors of a model still loading.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/indexing_pieces.h"
#include "index_queue/file_watcher.h"
#include "index_queue/folder_completion.h"
#include "index_queue/queue_worker.h"
#include "index_queue/vector_fill.h"
#include "indexer/crash_point.h"
#include "indexer/missing_vectors.h"
#include "platform/thread_priority.h"
#include "support/eventually.h"
#include "support/fake_text_embedder.h"
#include "support/folder_rows.h"
#include "support/queue_clock.h"
#include "support/recording_app.h"
#include "support/zip_fixture.h"

namespace app_lib::index_queue {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::eventually;
using test::FolderRowSpec;

// Checks which folder is picked from the queue, then runs the worker on real folders and follows
// each entry from pending to active and out of the queue, or back to pending. The selection tests
// call pick_next_folder() directly with a fixed time and minute of the day. The worker tests start
// a worker beside the test, so they poll for a state, wait for a stage event or wait for a worker
// round before they check. Database rows, recorded broadcasts and the refresh counter show what a
// run left behind. Clock, mode and indexing control are set before the step that depends on them,
// because the worker may act at once.
constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr std::int64_t kMinute = 60'000;

// A queue entry of a case together with the folder row it finds in the database, if there is one.
struct Queued {
    std::string path;
    std::optional<std::uint64_t> scheduled_at_ms;
    std::optional<FolderRowSpec> row;  // none: the folder has no row
};

// With a pick expected, retry_in_ms is not looked at. With neither a pick nor a retry time, the
// entry waits until something else changes.
struct SelectionCase {
    std::string what;
    std::vector<Queued> queue;
    std::string global_hours;  // the stored setting, "" for none
    // Minute of the day on the worker's clock, set independently of kNow.
    std::int64_t minutes;
    std::optional<std::string> picked;
    // Nothing picked: how long after now an entry becomes eligible by itself.
    std::optional<std::int64_t> retry_in_ms = std::nullopt;
};

FolderRowSpec priority(std::int64_t value) {
    return {.priority = value};
}
// Either end may be missing; a window with only one end does not count, and the global hours
// apply.
FolderRowSpec own_hours(std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
    return {.active_hours_start = start, .active_hours_end = end};
}

TEST(PickNextFolderTest, TakesTheBestEligibleEntry) {
    // Minutes of the day: 540 is 09:00 and 1020 is 17:00. The end belongs to the window, so 1020
    // is still inside and 1021 is not.
    const std::string office = R"({"enabled":true,"start":540,"end":1020})";
    // The start lies after the end, so this window runs over midnight, from 22:00 to 06:00.
    const std::string night = R"({"enabled":true,"start":1320,"end":360})";
    // Waits run to the next opening, over midnight if need be: at 1021 the office opens in 1440 -
    // 1021 + 540 = 959 minutes. With several entries the nearest time wins: of 90, 30 and 959 it
    // is 30, although the office is still closed then, so the retry time is a time to look again
    // and no promise of a take. The window from 2000 to -5 contains no minute of any day and so
    // gives no time at all.
    const SelectionCase cases[] = {
        {"higher priority first", {{"/a", {}, priority(0)}, {"/b", {}, priority(5)}}, "", 0, "/b"},
        {"equal priority in queue order",
         {{"/a", {}, priority(3)}, {"/b", {}, priority(3)}},
         "",
         0,
         "/a"},
        {"no row is priority 0", {{"/a", {}, {}}, {"/b", {}, priority(-1)}}, "", 0, "/a"},
        {"scheduled later is passed over",
         {{"/a", kNow + 600'000, priority(9)}, {"/b", {}, {}}},
         "",
         0,
         "/b"},
        {"scheduled now is due", {{"/a", kNow, {}}, {"/b", {}, {}}}, "", 0, "/a"},
        {"inside office hours, last minute", {{"/a", {}, {}}}, office, 1020, "/a"},
        {"outside office hours", {{"/a", {}, {}}}, office, 1021, std::nullopt, 959 * kMinute},
        {"before office hours", {{"/a", {}, {}}}, office, 539, std::nullopt, kMinute},
        {"night window after midnight", {{"/a", {}, {}}}, night, 30, "/a"},
        {"night window at noon", {{"/a", {}, {}}}, night, 720, std::nullopt, 600 * kMinute},
        {"night window from its start", {{"/a", {}, {}}}, night, 1320, "/a"},
        {"disabled global window",
         {{"/a", {}, {}}},
         R"({"enabled":false,"start":540,"end":1020})",
         1300,
         "/a"},
        {"own window replaces the global one",
         {{"/a", {}, own_hours(0, 60)}},
         office,
         600,
         std::nullopt,
         840 * kMinute},
        {"own window allows", {{"/a", {}, own_hours(0, 60)}}, office, 30, "/a"},
        {"half an own window follows the global one",
         {{"/a", {}, own_hours(0, std::nullopt)}},
         office,
         30,
         std::nullopt,
         510 * kMinute},
        {"the earliest of a start and an opening",
         {{"/a", kNow + 90 * kMinute, {}}, {"/b", kNow + 30 * kMinute, {}}, {"/c", {}, {}}},
         office,
         1021,
         std::nullopt,
         30 * kMinute},
        {"hours that never hold wait for a change",
         {{"/a", {}, own_hours(2000, -5)}},
         "",
         600,
         std::nullopt,
         std::nullopt},
        {"an ineligible better entry gives way",
         {{"/a", {}, own_hours(0, 60)}, {"/b", {}, priority(-5)}},
         "",
         600,
         "/b"},
    };
    for (const SelectionCase& c : cases) {
        // A new app for each case keeps rows, settings and queue entries of one case out of the
        // next.
        test::TestApp app;
        for (const Queued& entry : c.queue) {
            if (entry.row) test::add_folder_row(*app.state().db, entry.path, *entry.row);
            app.state().index_queue->enqueue_folder(*app.app, entry.path, entry.scheduled_at_ms);
        }
        if (!c.global_hours.empty()) {
            ASSERT_TRUE(app.state().db->set_setting("active_hours_global", c.global_hours));
        }
        // Counted after the enqueues, so any event beyond this number comes from the selection.
        const std::size_t events = app.app->events().size();

        test::TestQueueClock clock(kNow, c.minutes);
        const Selection selection =
            pick_next_folder(app::queue_worker_handles(app.state()), *app.app, clock);
        const auto& picked = selection.taken;
        EXPECT_EQ(picked ? std::optional(picked->path) : std::nullopt, c.picked) << c.what;
        if (!picked) {
            EXPECT_EQ(app.app->events().size(), events) << c.what;  // nothing taken, nothing sent
            // Turned into a distance from kNow, the form in which the table states it.
            const auto retry_in =
                selection.retry_at ? std::optional(timefmt::to_unix_ms(*selection.retry_at) - kNow)
                                   : std::nullopt;
            EXPECT_EQ(retry_in, c.retry_in_ms) << c.what;
            continue;
        }
        EXPECT_EQ(picked->status, "active") << c.what;
        // The last event carries the whole list, and the picked entry must already be active in
        // it: the selection marks and announces in one go.
        const json::OrderedJson list = app.app->events().back().payload;
        EXPECT_TRUE(std::ranges::any_of(list, [&](const auto& item) {
            return item["path"] == *c.picked && item["status"] == "active";
        })) << c.what;
    }
}

// Performance and gaming mode both hold the queue back, however eligible an entry is.
TEST(PickNextFolderTest, TakesNothingOutsideTheActiveMode) {
    for (tasks::AppMode mode : {tasks::AppMode::performance, tasks::AppMode::gaming}) {
        test::TestApp app;
        app.state().index_queue->enqueue_folder(*app.app, "/a");
        app.state().app_mode->store(mode);
        test::TestQueueClock clock(kNow);
        const Selection selection =
            pick_next_folder(app::queue_worker_handles(app.state()), *app.app, clock);
        EXPECT_FALSE(selection.taken);
        EXPECT_FALSE(selection.retry_at);  // the mode switch wakes the worker
        EXPECT_EQ(app.state().index_queue->current().at(0).status, "pending");
    }
}

TEST(PickNextFolderTest, ATakeClearsAnEarlierStopAndKeepsAPause) {
    using indexer::IndexingControl;
    test::TestApp app;
    test::TestQueueClock clock(kNow);
    const auto pick = [&] {
        return pick_next_folder(app::queue_worker_handles(app.state()), *app.app, clock).taken;
    };
    app.state().pipeline->indexing_control->store(IndexingControl::stop);
    // With an empty queue the stop stays in place; only a take that succeeds resets it.
    EXPECT_FALSE(pick());  // nothing to take
    EXPECT_EQ(app.state().pipeline->indexing_control->load(), IndexingControl::stop);

    app.state().index_queue->enqueue_folder(*app.app, "/a");
    app.state().index_queue->enqueue_folder(*app.app, "/b");
    ASSERT_TRUE(pick());
    EXPECT_EQ(app.state().pipeline->indexing_control->load(), IndexingControl::run);

    app.state().pipeline->indexing_control->store(IndexingControl::pause);
    // /a is still active here, so this pick takes /b.
    ASSERT_TRUE(pick());
    EXPECT_EQ(app.state().pipeline->indexing_control->load(), IndexingControl::pause);
}

// Owns everything a worker run needs: an app with a fake embedder, a folder with one text file, a
// clock and a counter of refreshes. The worker is not started by the fixture, so that a test can
// first set up rows, a pause or a missing model.
class QueueWorkerTest : public testing::Test {
  protected:
    void SetUp() override {
        state().pipeline->embedder.set(std::make_shared<test::FakeTextEmbedder>(16));
        // Counts how often a run reports a changed index.
        state().pipeline->index_changed->set([this] { ++refreshes_; });
        test::write_file(folder_.path() / "notes.txt", "minutes of the meeting");
    }
    void TearDown() override {
        // The worker goes before the watcher, because a finished run attaches its folder there and
        // must not find it being taken down.
        worker_.reset();
        state().watcher->lock()->reset();
    }

    app::AppState& state() { return app_.state(); }
    std::string folder() const { return folder_.path().string(); }
    // The worker keeps using the clock by address, so clock_ has to outlive it; it is declared
    // before worker_ for that reason.
    void start_worker() { worker_ = app_.start_queue_worker({.clock = &clock_}); }
    // Used ahead of checks that something did not happen, which would prove nothing if the worker
    // had not looked at the queue yet.
    bool worker_round() { return clock_.wait_for_worker_round(*state().index_queue); }
    // The status of the first entry in each broadcast, in order, or "empty" for an empty list.
    // With a single folder queued this is its full history.
    std::vector<std::string> queue_statuses() {
        std::vector<std::string> statuses;
        for (const json::OrderedJson& payload : app_.app->payloads("index-queue-state"))
            statuses.push_back(payload.empty() ? "empty" : payload[0]["status"]);
        return statuses;
    }
    void enqueue(std::optional<std::uint64_t> scheduled_at_ms = {}) {
        state().index_queue->enqueue_folder(*app_.app, folder(), scheduled_at_ms);
    }
    // Holds only when there is exactly one entry, so an additional entry fails the check too.
    bool queue_is(const std::string& status) {
        auto entries = state().index_queue->current();
        return entries.size() == 1 && entries[0].status == status;
    }
    db::FolderRow row() { return test::folder_row(*state().db, folder()); }
    // False for a missing row and for a failed query alike.
    bool file_indexed() {
        auto file = state().db->get_file_by_path(folder() + "/notes.txt");
        return file && *file;
    }

    test::TestApp app_;
    test::TempDir folder_;
    // Atomic because the callback raises it while the test thread polls it.
    std::atomic<int> refreshes_{0};
    test::TestQueueClock clock_{kNow};
    std::unique_ptr<IndexQueueWorker> worker_;
};

TEST_F(QueueWorkerTest, CompleteRunRecordsTheFolderAttachesTheWatcherAndTellsTheSearch) {
    // Starts without a completion time, so the one found at the end must come from this run.
    test::add_folder_row(*state().db, folder(), {.fully_indexed_at = std::nullopt});
    auto watcher = app_.start_watcher();
    ASSERT_TRUE(watcher) << watcher.error().message();
    *state().watcher->lock() = std::move(*watcher);
    // Started only after the watcher is in place, so that the run finds it when it completes.
    start_worker();
    enqueue();

    // Waits for both conditions, since the queue and the refresh counter need not change at the
    // same moment.
    ASSERT_TRUE(eventually([&] { return state().index_queue->is_empty() && refreshes_ == 1; }));
    ASSERT_TRUE(eventually([&] { return (*state().watcher->lock())->watched_count() == 1; }));
    EXPECT_TRUE(file_indexed());
    EXPECT_TRUE(row().fully_indexed_at);
    EXPECT_FALSE(row().indexing_in_progress);
    EXPECT_FALSE(state().activity->indexing_active);
    // Exactly three broadcasts: the enqueue, the take and the removal after the run.
    EXPECT_THAT(queue_statuses(), testing::ElementsAre("pending", "active", "empty"));
}

TEST_F(QueueWorkerTest, APauseStaysAPauseAndAStoppedRunLeavesTheFolderUnfinished) {
    test::add_folder_row(*state().db, folder(),
                         {.watcher_enabled = true, .fully_indexed_at = std::nullopt});
    // Set before the worker starts. The take keeps a pause, so the run begins and then holds.
    state().pipeline->indexing_control->store(indexer::IndexingControl::pause);
    start_worker();
    enqueue();
    // The stage event shows that the run has started and is waiting, which makes the two checks
    // below free of timing.
    ASSERT_TRUE(app_.app->wait_for_stage("paused"));
    EXPECT_TRUE(state().activity->indexing_active);
    EXPECT_TRUE(row().indexing_in_progress);

    // Replaces the pause and ends the run. A plain stop takes the entry out of the queue, while
    // stop_and_requeue() in the next test puts it back.
    state().pipeline->indexing_control->store(indexer::IndexingControl::stop);
    ASSERT_TRUE(eventually([&] { return state().index_queue->is_empty(); }));
    EXPECT_FALSE(row().fully_indexed_at);
    EXPECT_TRUE(row().indexing_in_progress);  // queued again at the next start
    EXPECT_EQ(refreshes_, 1);                 // what it stored is searchable all the same
}

TEST_F(QueueWorkerTest, ARunCancelledByAModeSwitchWaitsPendingAndRunsAfterTheReturn) {
    test::add_folder_row(*state().db, folder(), {.fully_indexed_at = std::nullopt});
    // The pause holds the run in the middle, so that the switch below is certain to meet a running
    // folder.
    state().pipeline->indexing_control->store(indexer::IndexingControl::pause);
    start_worker();
    enqueue();
    ASSERT_TRUE(app_.app->wait_for_stage("paused"));

    // What the switch to gaming mode does to a running folder.
    state().app_mode->store(tasks::AppMode::gaming);
    // The mode has to change first: if the run were cancelled while the mode was still active, the
    // requeued entry could be taken again at once.
    state().pipeline->indexing_control->stop_and_requeue();
    ASSERT_TRUE(eventually([&] { return queue_is("pending"); }));
    // Gives the worker a chance to take the entry in gaming mode; it must still be pending
    // afterwards.
    ASSERT_TRUE(worker_round());
    EXPECT_TRUE(queue_is("pending"));
    EXPECT_TRUE(row().indexing_in_progress);
    // The request is used up by the requeue, so it does not carry over to a later stop.
    EXPECT_FALSE(state().pipeline->indexing_control->requeue_asked());

    state().app_mode->store(tasks::AppMode::active);
    // Outside the active mode a selection names no retry time, so the worker needs this call to
    // look at the queue again.
    state().index_queue->wake();
    ASSERT_TRUE(eventually([&] { return state().index_queue->is_empty(); }));
    EXPECT_TRUE(row().fully_indexed_at);  // the stop was cleared for the new run
    EXPECT_TRUE(file_indexed());
    // Taken once before the switch and once after the return, never between.
    EXPECT_THAT(queue_statuses(),
                testing::ElementsAre("pending", "active", "pending", "active", "empty"));
}

// While a text embedder is on its way, a folder is fully indexed only once
// its chunks have vectors: the model's arrival gives them theirs and marks
// the folder. A load that ends without a model marks a folder as it is.
TEST_F(QueueWorkerTest, AFolderIndexedWhileTheModelLoadsIsCompleteOnceItsChunksHaveVectors) {
    // Counts the chunks under a path that have no text vector. A failed count throws from value()
    // and fails the test.
    const auto missing = [&](const std::string& path) {
        return indexer::count_chunks_without_vectors(*state().db, *state().pipeline->vector_store,
                                                     path)
            .value();
    };
    // Takes away the embedder that SetUp() installed.
    state().pipeline->embedder.set(nullptr);
    test::add_folder_row(*state().db, folder(), {.fully_indexed_at = std::nullopt});
    // The load counts as running for as long as this object exists. The optional lets the test end
    // it at a chosen point with reset().
    std::optional<TextEmbedderLoad> loading(std::in_place, state().pipeline->text_embedder_loads,
                                            state().index_queue);
    start_worker();
    enqueue();
    ASSERT_TRUE(eventually([&] { return state().index_queue->is_empty() && refreshes_ == 1; }));
    EXPECT_TRUE(file_indexed());
    // The folder has one short file, hence one chunk, and nothing could embed it.
    EXPECT_EQ(missing(folder()), 1u);
    ASSERT_TRUE(worker_round());  // an idle round changes nothing
    EXPECT_FALSE(row().fully_indexed_at);
    EXPECT_TRUE(row().indexing_in_progress);  // queued again at the next start

    state().pipeline->embedder.set(std::make_shared<test::FakeTextEmbedder>(16));
    state().vector_fill->request();  // what installing the model asks for
    // Ended only after the embedder is set and the fill requested. A load that ends with no model
    // in place would have the folder marked with its chunk still lacking a vector, as the second
    // half shows.
    loading.reset();
    ASSERT_TRUE(eventually([&] { return row().fully_indexed_at.has_value(); }));
    EXPECT_EQ(missing(folder()), 0u);
    EXPECT_FALSE(row().indexing_in_progress);

    test::TempDir second;
    test::write_file(second.path() / "more.txt", "notes of the second meeting");
    test::add_folder_row(*state().db, second.path().string(), {.fully_indexed_at = std::nullopt});
    // Back to a load without a model, this time one that will not deliver any.
    state().pipeline->embedder.set(nullptr);
    loading.emplace(state().pipeline->text_embedder_loads, state().index_queue);
    state().index_queue->enqueue_folder(*app_.app, second.path().string());
    ASSERT_TRUE(eventually([&] { return state().index_queue->is_empty(); }));
    // The load is still held open here, so the empty queue alone must not mark the folder.
    EXPECT_FALSE(test::folder_row(*state().db, second.path().string()).fully_indexed_at);
    loading.reset();  // the load failed: no model is coming
    EXPECT_TRUE(eventually([&] {
        return test::folder_row(*state().db, second.path().string()).fully_indexed_at.has_value();
    }));
    // Marked as fully indexed although the chunk still has no vector, since waiting longer would
    // bring none.
    EXPECT_EQ(missing(second.path().string()), 1u);
}

// Lies outside the range of nice values (-20 to 19), so an unchanged value shows that the hook did
// not run. Both variables are atomic because the run's thread writes them and the test reads them.
std::atomic<int> nice_at_save{-100};
std::atomic<bool> idle_io_at_save{false};

// Records the priority of the thread that calls it, so it says something only when called from the
// run itself.
void note_priority() {
    const platform::ThreadPriority priority = platform::this_thread_priority();
    nice_at_save = priority.nice;
    idle_io_at_save = priority.idle_io;
}

TEST_F(QueueWorkerTest, FoldersAreIndexedAtTheLowestPriority) {
    // The hook is global: it is set before the worker starts and cleared once the queue is empty,
    // so that it does not reach into other tests.
    indexer::before_vector_save_hook = note_priority;  // runs on the folder run's thread
    start_worker();
    enqueue();
    ASSERT_TRUE(eventually([&] { return state().index_queue->is_empty(); }));
    indexer::before_vector_save_hook = nullptr;
    // 19 is the highest nice value and thus the lowest CPU priority.
    EXPECT_EQ(nice_at_save, 19);
    EXPECT_TRUE(idle_io_at_save);
}

// With nothing to take, the worker waits for the first time at which a
// passed-over entry becomes eligible, and takes it then. The folder run reads
// the hours on the machine's clock: the window holds there, and opens 1,400
// minutes after the worker's clock.
TEST_F(QueueWorkerTest, APassedOverFolderIsTakenOnceItsTimeComes) {
    // Read once, so that all the minutes below are reckoned from the same point.
    const std::int64_t real_minute = system_clock().local_minute_of_day();
    // The window runs from ten minutes before the real minute to ten minutes after it, and the
    // worker's clock stands 30 minutes after it. With a real minute of 600 that is 590 to 610 and
    // a worker at 630, so the next opening is 1440 - 630 + 590 = 1400 minutes away. The remainder
    // by 1440 keeps each value within a day.
    const struct {
        const char* what;
        std::optional<std::uint64_t> scheduled_at_ms;
        std::string global_hours;
        std::int64_t minute;
        std::int64_t due_in_ms;
    } cases[] = {
        {"a scheduled start", kNow + 10 * kMinute, "", real_minute, 10 * kMinute},
        {"the opening of the active hours", std::nullopt,
         fmt::format(R"({{"enabled":true,"start":{},"end":{}}})", (real_minute + 1430) % 1440,
                     (real_minute + 10) % 1440),
         (real_minute + 30) % 1440, 1400 * kMinute},
    };
    // One worker serves both cases, so each case has to leave the queue empty and the setting
    // removed.
    start_worker();
    for (const auto& c : cases) {
        test::TempDir folder;
        test::write_file(folder.path() / "notes.txt", "minutes of the meeting");
        if (!c.global_hours.empty()) {
            ASSERT_TRUE(state().db->set_setting("active_hours_global", c.global_hours));
        }
        // Clock and hours are set before the entry is queued; otherwise the worker could judge it
        // by the values of the case before.
        clock_.set_now(kNow, c.minute);
        state().index_queue->enqueue_folder(*app_.app, folder.path().string(), c.scheduled_at_ms);
        ASSERT_TRUE(worker_round()) << c.what;
        EXPECT_TRUE(queue_is("pending")) << c.what;
        // The time the worker chose to wait for, which must be the start or the opening and not
        // some shorter polling interval.
        EXPECT_EQ(clock_.last_due(), timefmt::from_unix_ms(kNow + c.due_in_ms)) << c.what;

        // Moves the time to the due moment and the minute back into the window. Nothing is queued
        // or woken here, so the take has to follow from the clock alone.
        clock_.set_now(kNow + c.due_in_ms, real_minute);
        ASSERT_TRUE(eventually([&] { return state().index_queue->is_empty(); })) << c.what;
        // An empty queue does not prove that the run did its work, so the file's row is checked as
        // well.
        auto file = state().db->get_file_by_path((folder.path() / "notes.txt").string());
        EXPECT_TRUE(file && *file) << c.what;
        // Also succeeds after the first case, which stored no such setting.
        ASSERT_TRUE(state().db->delete_setting("active_hours_global"));
    }
}

}  // namespace
}  // namespace app_lib::index_queue
