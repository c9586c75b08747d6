// The search history's one writer over a real database: a full queue keeps the
// newest searches, a repeated query once; a deletion drops what was queued
// before it; and searches from many threads against a database held busy
// take one task of the command lane, not one each.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "db/search_history_writer.h"
#include "support/db_test_database.h"
#include "support/eventually.h"

namespace app_lib::db {
namespace {

using namespace std::chrono_literals;

class HistoryWriter : public testing::Test {
  protected:
    std::vector<std::string> newest_first() {
        const auto rows = database.db->list_search_history(1000).value();
        std::vector<std::string> queries;
        for (const auto& row : rows) queries.push_back(row.query);
        return queries;
    }

    test::TestDatabase database;
    runtime::Runtime runtime{1};
};

TEST_F(HistoryWriter, AFullQueueKeepsTheNewestSearchesAndARepeatedQueryOnce) {
    SearchHistoryWriter writer(database.db, runtime, {.queued_searches = 8});
    // Queued while no batch can be taken.
    ASSERT_TRUE(writer.without_pending([&] {
        for (int i = 0; i < 20; ++i) writer.record({.query = fmt::format("q{}", i)});
        writer.record({.query = " q15 ", .mode = "hybrid", .result_count = 3});
        writer.record({.query = "  "});  // blank: not recorded
        return Status{};
    }));
    const std::vector<std::string> expected{"q15", "q19", "q18", "q17", "q16", "q14", "q13", "q12"};
    EXPECT_TRUE(test::eventually([&] { return newest_first().size() == expected.size(); }));
    EXPECT_EQ(newest_first(), expected);
    const auto newest = database.db->list_search_history(1).value().at(0);
    EXPECT_EQ(newest.search_mode, "hybrid");
    EXPECT_EQ(newest.result_count, 3);
}

TEST_F(HistoryWriter, ADeletionDropsWhatWasQueuedBeforeIt) {
    SearchHistoryWriter writer(database.db, runtime);
    writer.record({.query = "before"});
    ASSERT_TRUE(writer.without_pending([&] { return database.db->clear_search_history(); }));
    writer.record({.query = "after"});
    // Batches are written in order: once "after" is there, "before" never comes.
    ASSERT_TRUE(test::eventually([&] { return !newest_first().empty(); }));
    EXPECT_EQ(newest_first(), std::vector<std::string>{"after"});
}

TEST_F(HistoryWriter, SearchesFromManyThreadsTakeOneTaskWhileTheDatabaseIsBusy) {
    SearchHistoryWriter writer(database.db, runtime);
    {
        // Another writer holds the database's write lock meanwhile.
        auto holder = test::open_keyed(database.path, test::test_key());
        ASSERT_TRUE(holder);
        ASSERT_TRUE((*holder)->execute_script("BEGIN IMMEDIATE"));
        std::atomic<std::size_t> most_tasks{0};
        std::vector<std::jthread> searchers;
        for (int c = 0; c < 8; ++c) {
            searchers.emplace_back([&, c] {
                for (int i = 0; i < 2'000; ++i) {
                    writer.record({.query = fmt::format("client {} query {}", c, i)});
                    const std::size_t tasks = runtime.lane_threads();
                    std::size_t most = most_tasks;
                    while (tasks > most && !most_tasks.compare_exchange_weak(most, tasks)) {
                    }
                }
            });
        }
        searchers.clear();
        // A task that has just ended may not be idle yet when the next one starts.
        EXPECT_LE(most_tasks.load(), 2u);
        ASSERT_TRUE((*holder)->execute_script("ROLLBACK"));
    }
    writer.record({.query = "once the database is free"});
    EXPECT_TRUE(test::eventually(
        [&] {
            const auto queries = newest_first();
            return !queries.empty() && queries.front() == "once the database is free";
        },
        60s));
}

}  // namespace
}  // namespace app_lib::db
