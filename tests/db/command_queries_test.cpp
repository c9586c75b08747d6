// Queries of single commands: history, views, extension counts, recent files,
// files by id and images without a caption.
#include <gtest/gtest.h>

#include "db/database.h"
#include "support/db_test_database.h"

namespace app_lib::db {
namespace {

using test::make_file;

// Fills a test database with known rows and checks what the query methods read back: their order,
// paging, grouping and the rows they leave out. Rows come through the store helper where its
// defaults will do, and through plain SQL where a column has to be missing or many rows are
// needed. The fixture is built anew for each test, so the exact counts hold.
struct CommandQueries : testing::Test {
    test::TestDatabase t;
    // Declared after the object it refers into, since members are initialised in the order of
    // their declaration.
    Database& db = *t.db;
};

TEST_F(CommandQueries, HistoryListsTheNewestFirst) {
    {
        auto connection = db.connection().value();
        // One transaction around the 500 inserts saves a commit for each row.
        auto transaction = Transaction::begin(*connection);
        for (int i = 0; i < 500; ++i) {
            // Each row is one second later than the one before: i = 499 gives 00:08:19, the newest
            // time.
            ASSERT_TRUE(connection->execute(
                "INSERT INTO search_history (query, search_mode, result_count, search_time_ms, "
                "created_at) VALUES (?, 'hybrid', ?, NULL, ?)",
                "q" + std::to_string(i), i,
                fmt::format("2026-01-01T00:{:02}:{:02}+00:00", i / 60, i % 60)));
        }
        ASSERT_TRUE(transaction->commit());
    }
    auto history = db.list_search_history(10).value();
    ASSERT_EQ(history.size(), 10u);
    EXPECT_EQ(history[0].query, "q499");
    EXPECT_EQ(history[0].result_count, 499);
    // The column was stored as NULL and is read as 0.
    EXPECT_EQ(history[0].search_time_ms, 0);
    EXPECT_EQ(history[9].query, "q490");
}

TEST_F(CommandQueries, SavedViewsListTheNewestFirstAsStored) {
    // The filters come back as the text that was stored; the query does not parse them, so even a
    // text that is not JSON is listed.
    test::exec_sql(db,
                   "INSERT INTO saved_views (name, filters_json, created_at) VALUES "
                   "('old', '{\"mode\":\"hybrid\"}', '2026-01-01T00:00:00+00:00'), "
                   "('new', 'not even json', '2026-01-02T00:00:00+00:00')");
    auto views = db.list_saved_views().value();
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0].name, "new");
    EXPECT_EQ(views[0].filters_json, "not even json");
    EXPECT_EQ(views[1].filters_json, "{\"mode\":\"hybrid\"}");
}

TEST_F(CommandQueries, CountsFilesByExtensionWithTheEmptyGroup) {
    for (auto [path, extension] : std::vector<std::pair<std::string, std::string>>{
             {"/d/a.txt", "txt"}, {"/d/b.txt", "txt"}, {"/d/c.md", "md"}, {"/e/d.txt", "txt"}}) {
        ASSERT_TRUE(test::store_file(db, make_file(path, extension)));
    }
    // Without an extension or a size, this row forms the group with the empty extension and a
    // total of 0.
    test::exec_sql(db, "INSERT INTO files (path, filename, indexed_at) VALUES ('/d/x', 'x', 'i')");
    auto counts = db.count_files_by_extension().value();
    ASSERT_EQ(counts.size(), 3u);
    // The group spans folders: two files under /d and one under /e, at the 100 bytes make_file
    // gives each.
    EXPECT_EQ(counts[0], (ExtensionCountRow{"txt", 3, 300}));
    // The largest group has to come first. The other two both count one file, so they are sorted
    // here and the test does not depend on their order.
    std::sort(counts.begin() + 1, counts.end(),
              [](const auto& a, const auto& b) { return a.extension < b.extension; });
    EXPECT_EQ(counts[1], (ExtensionCountRow{"", 1, 0}));
    EXPECT_EQ(counts[2], (ExtensionCountRow{"md", 1, 100}));
    EXPECT_EQ(db.count_files().value(), 5);
}

TEST_F(CommandQueries, RecentFilesPageByIndexingTime) {
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(
            test::store_file(db, make_file("/d/" + std::to_string(i), "txt",
                                           fmt::format("2026-01-0{}T00:00:00+00:00", i + 1))));
    }
    // The arguments are the limit and the offset: the newest file, /d/4, is skipped and the next
    // two follow.
    auto page = db.list_recent_files(2, 1).value();
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].path, "/d/3");
    EXPECT_EQ(page[1].path, "/d/2");
    // An offset just past the five rows gives an empty page, not an error.
    EXPECT_TRUE(db.list_recent_files(10, 5).value().empty());
}

TEST_F(CommandQueries, FilesByIdsSkipsMissingAndRepeatedIdsAndSplitsLongLists) {
    // An empty list of ids is a valid question with an empty answer.
    EXPECT_TRUE(db.get_files_by_ids({}).value().empty());
    std::vector<std::int64_t> ids;
    {
        auto connection = db.connection().value();
        auto transaction = Transaction::begin(*connection);
        for (int i = 0; i < 2100; ++i) {
            ASSERT_TRUE(connection->execute(
                "INSERT INTO files (path, filename, indexed_at) VALUES (?, 'n', 'i')",
                "/d/" + std::to_string(i)));
            ids.push_back(connection->last_insert_rowid());
        }
        ASSERT_TRUE(transaction->commit());
    }
    std::vector<std::int64_t> one = {ids[5]};
    auto single = db.get_files_by_ids(one).value();
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].path, "/d/5");

    std::vector<std::int64_t> asked = ids;
    // The first id now stands at both ends of the list, so the repeat has to be dropped even when
    // the list is split between them. With the unknown id, 2102 are asked for and 2100 files come
    // back.
    asked.push_back(ids[0]);
    asked.push_back(999999);
    auto all = db.get_files_by_ids(asked);
    ASSERT_TRUE(all) << all.error().message();
    EXPECT_EQ(all->size(), 2100u);
}

TEST_F(CommandQueries, ImagesWithoutCaptionIgnoreExtensionCaseAndKeepEmptyCaptions) {
    // The cases are an image without metadata, one whose metadata has no caption, an empty
    // caption, a real caption and a file that is no image. The empty caption counts as present, so
    // c.png is not listed.
    for (auto [path, extension, metadata] :
         std::vector<std::tuple<std::string, std::string, std::optional<std::string>>>{
             {"/p/a.JPG", "JPG", std::nullopt},
             {"/p/b.jpg", "jpg", R"({"type":"image"})"},
             {"/p/c.png", "png", R"({"ai_caption":""})"},
             {"/p/d.png", "png", R"({"ai_caption":"a dog"})"},
             {"/p/e.txt", "txt", std::nullopt},
         }) {
        auto file = make_file(path, extension);
        file.metadata_json = metadata;
        ASSERT_TRUE(test::store_file(db, file));
    }
    std::vector<std::string> paths;
    auto images = db.list_images_without_caption().value();
    for (const auto& file : images) paths.push_back(file.path);
    // Sorted here because the test is about which files are listed, not their order.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"/p/a.JPG", "/p/b.jpg"}));
}

}  // namespace
}  // namespace app_lib::db
