// The index queue: one entry per path, the broadcast of every real change,
// and the moves of promotion and reordering.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "index_queue/index_queue.h"
#include "support/recording_app.h"

namespace app_lib::index_queue {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

// Drives a queue inside a TestApp and reads back two things: the entries that current() returns
// and the events the app recorded. Most tests start from queue_with_active(), which queues paths
// and takes the first, so pending entries and an active one stand side by side. paths() then shows
// order and status together, and broadcasts() shows whether a call announced itself. Events add up
// over the life of the app, so later checks compare with a count noted earlier.
class IndexQueueTest : public testing::Test {
  protected:
    IndexQueue& queue() { return *app_.state().index_queue; }
    app::AppHandle& app() { return *app_.app; }

    // Queues the paths and takes the first, as the worker would.
    void queue_with_active(std::initializer_list<std::string> paths) {
        // Each entry gets the start 1000, which a later check on requeueing expects to find
        // unchanged.
        for (const std::string& path : paths) queue().enqueue_folder(app(), path, 1000);
        // The selector names index 0 without looking at the start. A failed assertion leaves only
        // this helper, and the calling test goes on.
        ASSERT_TRUE(queue().take(app(), [](const auto&) { return std::optional<std::size_t>(0); }));
    }
    // An active entry gets a star, as in "/a*", so one matcher checks order and status at once.
    std::vector<std::string> paths() {
        std::vector<std::string> paths;
        for (const IndexQueueItem& item : queue().current())
            paths.push_back(item.path + (item.status == "active" ? "*" : ""));
        return paths;
    }
    std::size_t broadcasts() {
        return std::ranges::count(app_.app->events(), std::string("index-queue-state"),
                                  &test::RecordedEvent::name);
    }

    test::TestApp app_;
};

TEST_F(IndexQueueTest, EnqueueAddsOneEntryPerExactPathAndBroadcastsOnlyAdditions) {
    // The returned position counts from 1.
    EXPECT_EQ(queue().enqueue_folder(app(), "/data/Reports"), 1u);
    // Paths are compared as exact text: a trailing slash here, and the lower case below, each make
    // an entry of their own.
    EXPECT_EQ(queue().enqueue_folder(app(), "/data/Reports/"), 2u);
    // Queued already: its position, and no schedule is taken over.
    EXPECT_EQ(queue().enqueue_folder(app(), "/data/Reports", 5000), 1u);
    EXPECT_EQ(queue().enqueue_folder(app(), "/data/reports"), 3u);

    EXPECT_THAT(paths(), ElementsAre("/data/Reports", "/data/Reports/", "/data/reports"));
    // Four calls but three broadcasts, because the repeated path added nothing.
    EXPECT_EQ(broadcasts(), 3u);
    const json::OrderedJson first = app_.app->events().back().payload[0];
    EXPECT_EQ(first["name"], "Reports");
    EXPECT_EQ(first["status"], "pending");
    // Still null, so the 5000 of the repeated call was not stored.
    EXPECT_TRUE(first["scheduled_at_ms"].is_null());
    EXPECT_GT(first["queued_at_ms"].get<std::uint64_t>(), 0u);
    // The opening brace is at index 0, so finding "path" at index 1 makes it the first key.
    EXPECT_EQ(json::dump(first).find("\"path\""), 1u);  // keys in record order
    // A zero timeout passes only if the enqueues have already raised the signal.
    EXPECT_TRUE(queue().wake_signal().wait_for(std::chrono::milliseconds(0)));
}

// A trailing slash is ignored, while "/" and a path ending in ".." offer no usable last component
// and come back whole.
TEST(FolderDisplayNameTest, IsTheLastComponentOrTheWholePath) {
    const std::pair<std::string, std::string> cases[] = {
        {"/home/ann/Reports", "Reports"},
        {"/home/ann/Reports/", "Reports"},
        {"/", "/"},
        {"/home/..", "/home/.."},
        {"Work", "Work"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(folder_display_name(path), name) << path;
}

TEST_F(IndexQueueTest, RemovalsTouchOnlyEntriesOfTheRightStatus) {
    queue_with_active({"/a", "/b", "/c"});
    // Noted after the setup, whose enqueues and take have already sent events of their own.
    const std::size_t before = broadcasts();

    EXPECT_FALSE(queue().dequeue_folder(app(), "/a"));  // active
    EXPECT_FALSE(queue().dequeue_folder(app(), "/z"));  // not queued
    EXPECT_EQ(broadcasts(), before);
    EXPECT_TRUE(queue().dequeue_folder(app(), "/b"));
    EXPECT_THAT(paths(), ElementsAre("/a*", "/c"));

    queue().finish_active_entry(app(), "/c");  // not active: unchanged, still broadcast
    queue().requeue_active_entry(app(), "/c");
    EXPECT_THAT(paths(), ElementsAre("/a*", "/c"));
    // One for the removal of /b, and one each for the finish and the requeue that matched nothing.
    EXPECT_EQ(broadcasts(), before + 3);

    queue().clear_pending(app());
    EXPECT_THAT(paths(), ElementsAre("/a*"));
    queue().requeue_active_entry(app(), "/a");
    EXPECT_THAT(paths(), ElementsAre("/a"));
    EXPECT_EQ(queue().current()[0].scheduled_at_ms, 1000u);  // a requeued entry keeps its start
    EXPECT_TRUE(queue().is_folder_queued("/a"));
    // /a is pending again after the requeue, so this second clearing removes it where the first
    // one spared it.
    queue().clear_pending(app());
    EXPECT_TRUE(queue().is_empty());
    EXPECT_EQ(app_.app->events().back().payload, json::OrderedJson::array());
}

TEST_F(IndexQueueTest, PromoteMovesAPendingEntryBehindTheActiveOneAndKeepsItsStart) {
    struct Case {
        std::string promoted;
        std::vector<std::string> expected;
        bool moved;
    };
    // /b already stands right behind the active entry and still counts as moved, with a broadcast.
    // /D fails because case matters.
    const Case cases[] = {
        {"/d", {"/a*", "/d", "/b", "/c"}, true},  {"/b", {"/a*", "/b", "/c", "/d"}, true},
        {"/a", {"/a*", "/b", "/c", "/d"}, false},  // the active entry does not move
        {"/z", {"/a*", "/b", "/c", "/d"}, false}, {"/D", {"/a*", "/b", "/c", "/d"}, false},
    };
    for (const auto& [promoted, expected, moved] : cases) {
        // A promotion changes the order, so each case needs an app whose queue starts as a, b, c,
        // d.
        test::TestApp fresh;
        IndexQueue& queue = *fresh.state().index_queue;
        for (const char* path : {"/a", "/b", "/c", "/d"}) queue.enqueue_folder(*fresh.app, path, 7);
        queue.take(*fresh.app, [](const auto&) { return std::optional<std::size_t>(0); });
        // Counted after the take, which leaves only the event of promote() in the difference.
        const std::size_t events = fresh.app->events().size();
        EXPECT_EQ(queue.promote(*fresh.app, promoted), moved) << promoted;
        EXPECT_EQ(fresh.app->events().size(), events + (moved ? 1 : 0)) << promoted;
        std::vector<std::string> order;
        for (const IndexQueueItem& item : queue.current()) {
            order.push_back(item.path + (item.status == "active" ? "*" : ""));
            EXPECT_EQ(item.scheduled_at_ms, 7u) << promoted;
        }
        EXPECT_THAT(order, ElementsAreArray(expected)) << promoted;
    }
}

// Unknown, active and repeated names are passed over, and pending entries not named follow in
// their former order. From b, c, d the order c, x, b gives c, b, d.
TEST_F(IndexQueueTest, ReorderPutsTheNamedPendingEntriesFirstAfterTheActiveOne) {
    const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
        {{"/c", "/x", "/b"}, {"/a*", "/c", "/b", "/d"}},
        {{}, {"/a*", "/b", "/c", "/d"}},
        {{"/a", "/d"}, {"/a*", "/d", "/b", "/c"}},
        {{"/d", "/d", "/c"}, {"/a*", "/d", "/c", "/b"}},
    };
    queue_with_active({"/a", "/b", "/c", "/d"});
    for (const auto& [order, expected] : cases) {
        // Naming all three pending entries fixes the whole order, so the cases can share one
        // queue.
        queue().reorder(app(), {"/b", "/c", "/d"});  // back to the start
        queue().reorder(app(), order);
        EXPECT_THAT(paths(), ElementsAreArray(expected));
    }
}

}  // namespace
}  // namespace app_lib::index_queue
