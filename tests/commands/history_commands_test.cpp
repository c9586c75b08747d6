// Search history, saved views and recent files through the dispatcher.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/command_harness.h"
#include "support/db_test_database.h"

namespace app_lib::test {
namespace {

// Runs the search-history, saved-view and recent-file commands against a database private to the
// test and checks their JSON answers. Rows are seeded straight into the database, through its own
// functions or raw SQL, and read back through the dispatcher, so a test covers both the stored
// rule and the shape a caller receives. The fixture's call() is for commands expected to succeed;
// the test of refused arguments goes to the harness directly, because call() would report the
// refusal as a failure.
class HistoryCommands : public ::testing::Test {
  protected:
    db::Database& db() { return *harness.state().db; }
    // A failed command is reported without ending the test and comes back as a null value.
    // Commands that answer null on success therefore look the same in a later comparison, and the
    // expectation in here is what tells them apart.
    json::OrderedJson call(std::string_view command,
                           const json::Json& payload = json::Json::object()) {
        auto answer = harness.call(command, payload);
        EXPECT_TRUE(answer) << command << ": " << answer.error().message();
        return answer ? *answer : json::OrderedJson();
    }

    CommandHarness harness;
};

// Four searches leave two rows. "  budget " is trimmed to "budget", which the third search then
// refreshes; "Budget" differs in case and keeps its own row; the blank one is dropped. The
// timestamps rise, so the refreshed row must move ahead of "Budget" and carry the third run's
// mode, count and time.
TEST_F(HistoryCommands, OneRowPerTrimmedQueryRefreshedByItsLatestRun) {
    const db::SearchRecord searches[] = {
        {"  budget ", "keyword", 3, 12, "2026-01-01T00:00:01+00:00"},
        {"Budget", "hybrid", 1, 5, "2026-01-01T00:00:02+00:00"},
        {"budget", "semantic", 7, 40, "2026-01-01T00:00:03+00:00"},
        {" \t ", "hybrid", 0, 1, "2026-01-01T00:00:04+00:00"},  // blank: not recorded
    };
    ASSERT_TRUE(db().record_search_history(searches));

    const json::OrderedJson entries = call("get_search_history");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["query"], "budget");  // refreshed, so newest
    EXPECT_EQ(entries[0]["mode"], "semantic");
    EXPECT_EQ(entries[0]["result_count"], 7);
    EXPECT_EQ(entries[0]["search_time_ms"], 40);
    EXPECT_EQ(entries[1]["query"], "Budget");
    // The list function serves as the reference here: the command must pass on the same row id,
    // newest first.
    EXPECT_EQ(entries[0]["id"], db().list_search_history(10).value()[0].id);

    EXPECT_EQ(call("clear_search_history"), nullptr);
    EXPECT_EQ(call("get_search_history"), json::OrderedJson::array());
}

TEST_F(HistoryCommands, KeepsTheNewest500AndShowsTen) {
    for (int i = 0; i < 500; ++i) {
        // Inserted by SQL to fill the table exactly to its limit without running the clean-up
        // under test. The millisecond part is i + 1, so q0 gets .001, q1 gets .002 and q499 gets
        // .500, which makes the age order unambiguous.
        exec_sql(db(), fmt::format("INSERT INTO search_history (query, search_mode, result_count, "
                                   "search_time_ms, created_at) VALUES ('q{}', 'hybrid', 0, 0, "
                                   "'2020-01-01T00:00:{:02}.{:03}+00:00')",
                                   i, i / 1000, i % 1000 + 1));
    }
    // Refreshing q0, the oldest row, moves it to 2026 and leaves q1 as the oldest. The table stays
    // at 500 because no row was added.
    const db::SearchRecord update[] = {{"q0", "keyword", 0, 0, "2026-01-01T00:00:00+00:00"}};
    ASSERT_TRUE(db().record_search_history(update));  // an update deletes nothing
    EXPECT_EQ(db().list_search_history(1000).value().size(), 500u);
    const db::SearchRecord fresh[] = {{"fresh", "keyword", 0, 0, "2026-01-01T00:00:01+00:00"}};
    // This would be row 501, so the oldest has to go. That is q1 and not q0, which proves that the
    // clean-up goes by the refreshed time and not by the order of insertion.
    ASSERT_TRUE(db().record_search_history(fresh));
    auto all = db().list_search_history(1000).value();
    EXPECT_EQ(all.size(), 500u);
    EXPECT_TRUE(std::ranges::none_of(all, [](const auto& row) { return row.query == "q1"; }));
    EXPECT_EQ(call("get_search_history").size(), 10u);
}

// save_view answers with the id of the view. Saving under the same name yields a new id, so a
// caller holding the first one must switch to the second. The filters are kept as plain text: "not
// json" is accepted and returned unchanged.
TEST_F(HistoryCommands, SavingUnderAnExistingNameReplacesTheView) {
    const json::OrderedJson first =
        call("save_view", {{"name", "Mine"}, {"filtersJson", "{\"mode\":\"hybrid\"}"}});
    const json::OrderedJson second =
        call("save_view", {{"name", "Mine"}, {"filtersJson", "not json"}});
    EXPECT_NE(first, second);

    json::OrderedJson views = call("list_views");
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0]["id"], second);
    EXPECT_EQ(views[0]["filters_json"], "not json");
    // Deleting an id that no longer exists succeeds with null and must leave the replacement view
    // alone.
    EXPECT_EQ(call("delete_view", {{"id", first}}), nullptr);  // gone already
    EXPECT_EQ(call("list_views").size(), 1u);
    EXPECT_EQ(call("delete_view", {{"id", second}}), nullptr);
    EXPECT_EQ(call("list_views"), json::OrderedJson::array());
}

TEST_F(HistoryCommands, RecentFilesArePagedNewestFirstWithTheTotal) {
    for (const auto& [path, indexed_at] : {std::pair{"/a.txt", "2026-01-01T00:00:00+00:00"},
                                           {"/b.txt", "2026-03-01T00:00:00+00:00"},
                                           {"/c.txt", "2026-02-01T00:00:00+00:00"}}) {
        // The dates are out of step with the path order, so the expected b, c, a can come only
        // from sorting by time.
        ASSERT_TRUE(test::store_file(db(), make_file(path, "txt", indexed_at)));
    }
    // Puts NULLs into the row that sorts last, to be read at the end of the test.
    exec_sql(db(), "UPDATE files SET extension = NULL, size_bytes = NULL WHERE path = '/a.txt'");

    auto names = [](const json::OrderedJson& answer) {
        std::vector<std::string> paths;
        for (const auto& file : answer["files"]) paths.push_back(file["path"]);
        return paths;
    };
    struct Case {
        json::Json payload;
        std::vector<std::string> paths;
    };
    // A null offset counts as none. An offset past the end gives an empty page and no error, while
    // the total stays at 3 whatever the page holds.
    const Case cases[] = {
        {{{"limit", 2}}, {"/b.txt", "/c.txt"}},
        {{{"limit", 2}, {"offset", nullptr}}, {"/b.txt", "/c.txt"}},
        {{{"limit", 2}, {"offset", 2}}, {"/a.txt"}},
        {{{"limit", 10}}, {"/b.txt", "/c.txt", "/a.txt"}},
        {{{"limit", 5}, {"offset", 9}}, {}},
    };
    for (const Case& c : cases) {
        const json::OrderedJson answer = call("get_recent_files", c.payload);
        EXPECT_EQ(names(answer), c.paths) << c.payload.dump();
        EXPECT_EQ(answer["total"], 3);
    }
    // Offset 2 of the order b, c, a is /a.txt, the row with the NULLs, which must arrive as "" and
    // 0. The element is copied out, since a reference into the temporary answer would dangle.
    const json::OrderedJson oldest =
        call("get_recent_files", {{"limit", 1}, {"offset", 2}})["files"][0];
    EXPECT_EQ(oldest["extension"], "");
    EXPECT_EQ(oldest["size_bytes"], 0);
    EXPECT_FALSE(oldest.contains("metadata_json"));
}

TEST_F(HistoryCommands, ArgumentsAreCheckedBeforeAnyStatement) {
    // The filters are missing here, and the limit below is not a whole number. The empty view list
    // afterwards shows that the refused save left no row.
    EXPECT_FALSE(harness.call("save_view", {{"name", "x"}}));
    EXPECT_FALSE(harness.call("get_recent_files", {{"limit", 1.5}}));
    EXPECT_EQ(call("list_views"), json::OrderedJson::array());
}

}  // namespace
}  // namespace app_lib::test
