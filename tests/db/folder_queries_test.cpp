// Folder rows, their marks, active hours and compaction.
#include <gtest/gtest.h>

#include "db/active_hours.h"
#include "db/database.h"
#include "support/db_test_database.h"

namespace app_lib::db {
namespace {

// Gives each test its own database. db refers to the object owned by t.db, so it must not be used
// once a test has reset that pointer.
struct FolderQueries : testing::Test {
    test::TestDatabase t;
    Database& db = *t.db;

    // Inserts with SQL and names just the two columns it fills, so the others take the schema's
    // defaults. A failed ASSERT returns from this helper alone: the calling test goes on and fails
    // at a later check.
    void add_folder(const std::string& path) {
        auto connection = db.connection();
        ASSERT_TRUE((*connection)
                        ->execute("INSERT INTO folders (path, created_at) VALUES (?, "
                                  "'2026-01-01T00:00:00+00:00')",
                                  path));
    }

    // Reads the list again on each call, so a test sees the state after its latest write. For an
    // unknown path it records a failure and returns a default row, which lets the test run on
    // without a crash.
    FolderRow folder(const std::string& path) {
        auto rows = db.list_folders().value();
        for (auto& row : rows) {
            if (row.path == path) return row;
        }
        ADD_FAILURE() << "no folder " << path;
        return {};
    }
};

TEST_F(FolderQueries, NullColumnsReadAsTheirDefaults) {
    // An explicit NULL overrides a column's default in the schema, so the values expected below
    // have to come from the code that reads the row.
    test::exec_sql(db,
                   "INSERT INTO folders (path, enabled, priority, file_count, created_at, "
                   "transcribe_audio, analyze_video, max_media_minutes, schedule_interval, "
                   "indexing_in_progress, watcher_enabled) VALUES ('/old', NULL, 3, 7, 'c', NULL, "
                   "NULL, NULL, NULL, NULL, NULL)");
    FolderRow row = folder("/old");
    // NULL reads as off here, although a folder inserted without naming this column is enabled, as
    // the next test shows.
    EXPECT_FALSE(row.enabled);
    EXPECT_EQ(row.priority, 3);
    EXPECT_EQ(row.file_count, 7);
    EXPECT_EQ(row.schedule_interval, 0);
    EXPECT_FALSE(row.transcribe_audio);
    EXPECT_FALSE(row.analyze_video);
    EXPECT_EQ(row.max_media_minutes, 30);
    EXPECT_FALSE(row.indexing_in_progress);
    // The watcher flag is the exception among the flags: its NULL reads as true, while the other
    // four read as false.
    EXPECT_TRUE(row.watcher_enabled);
    EXPECT_EQ(row.last_scan, std::nullopt);
    EXPECT_EQ(row.active_hours_start, std::nullopt);
}

TEST_F(FolderQueries, ListsFoldersByPath) {
    // The insertion order differs from the sorted one, so reading in row order would fail.
    for (const char* path : {"/b", "/a", "/c"}) add_folder(path);
    std::vector<std::string> paths;
    auto rows = db.list_folders().value();
    for (const auto& row : rows) paths.push_back(row.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/a", "/b", "/c"}));
    EXPECT_TRUE(folder("/a").enabled);
}

TEST_F(FolderQueries, RecordsStatsScheduleProgressAndCompletion) {
    add_folder("/f");
    ASSERT_TRUE(db.update_folder_stats("/f", 42));
    FolderRow row = folder("/f");
    EXPECT_EQ(row.file_count, 42);
    // One call writes both the count and the scan time. The check comes before the dereference
    // below.
    ASSERT_TRUE(row.last_scan);
    EXPECT_TRUE(row.last_scan->ends_with("+00:00"));

    ASSERT_TRUE(db.set_folder_scheduled_at("/f", "2026-02-01T10:00:00+00:00"));
    EXPECT_EQ(folder("/f").scheduled_at, "2026-02-01T10:00:00+00:00");
    // Passing nullopt clears the stored time; it does not mean "leave unchanged".
    ASSERT_TRUE(db.set_folder_scheduled_at("/f", std::nullopt));
    EXPECT_EQ(folder("/f").scheduled_at, std::nullopt);

    ASSERT_TRUE(db.set_folder_indexing_in_progress("/f", true));
    EXPECT_TRUE(folder("/f").indexing_in_progress);
    ASSERT_TRUE(db.set_folder_indexing_in_progress("/f", false));
    EXPECT_FALSE(folder("/f").indexing_in_progress);

    // The mark is set by SQL first, since clearing a column that is already NULL would prove
    // nothing.
    test::exec_sql(db, "UPDATE folders SET fully_indexed_at = 'x' WHERE path = '/f'");
    ASSERT_TRUE(db.clear_folder_fully_indexed("/f"));
    EXPECT_EQ(folder("/f").fully_indexed_at, std::nullopt);
    // A path without a row changes nothing and is no error.
    EXPECT_TRUE(db.update_folder_stats("/none", 1));
    EXPECT_EQ(db.list_folders().value().size(), 1u);
}

TEST(WithinWindow, IncludesBothEndsAndCrossesMidnight) {
    struct Case {
        std::int64_t start, end, now;
        bool inside;
    };
    // A start greater than the end makes the window wrap: 1320 to 360 holds 1410 and 300 but not
    // 720. Equal ends mean that all times are inside, so 0 lies within 600 to 600. Both ends
    // count, hence 540 and 1020 are inside while 539 and 1021 are not.
    const std::vector<Case> cases = {
        {540, 1020, 539, false},  {540, 1020, 540, true},  {540, 1020, 1020, true},
        {540, 1020, 1021, false}, {1320, 360, 1410, true}, {1320, 360, 300, true},
        {1320, 360, 720, false},  {0, 0, 720, true},       {600, 600, 0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(within_window(c.start, c.end, c.now), c.inside)
            << c.start << "-" << c.end << " at " << c.now;
    }
}

TEST_F(FolderQueries, FolderHoursWinOnlyWhenBothEndsAreSet) {
    add_folder("/own");
    add_folder("/half");
    test::exec_sql(
        db,
        "UPDATE folders SET active_hours_start = 540, active_hours_end = 1020 WHERE "
        "path = '/own'; UPDATE folders SET active_hours_start = 540 WHERE path = '/half'");
    auto hours = db.get_folder_active_hours("/half").value();
    // The outer optional tells whether the folder has a row and the inner ones whether each end is
    // set. /half therefore gives a pair with a missing second value, and /none gives no pair at
    // all.
    ASSERT_TRUE(hours);
    EXPECT_EQ(hours->first, 540);
    EXPECT_EQ(hours->second, std::nullopt);
    EXPECT_EQ(db.get_folder_active_hours("/none").value(), std::nullopt);

    // The two settings differ in the enabled flag alone, so any difference in the results below
    // comes from that flag.
    const ActiveHours night{.start = 1320, .end = 360, .enabled = true};
    const ActiveHours off{.start = 1320, .end = 360, .enabled = false};
    const DayWindow own{.start = 540, .end = 1020};
    const DayWindow global{.start = 1320, .end = 360};
    EXPECT_EQ(folder_active_window(db, "/own", night), own);
    // A folder's own window applies even while the global hours are switched off.
    EXPECT_EQ(folder_active_window(db, "/own", off), own);
    // A half-set folder takes the global window whole; its start of 540 is not combined with the
    // global end of 360.
    EXPECT_EQ(folder_active_window(db, "/half", night), global);
    // No window at all is nullopt, which differs from a window that covers the whole day.
    EXPECT_EQ(folder_active_window(db, "/half", off), std::nullopt);
    EXPECT_EQ(folder_active_window(db, "/none", night), global);

    // A failed lookup follows the global hours.
    test::exec_sql(db, "DROP TABLE folders");
    EXPECT_EQ(folder_active_window(db, "/own", night), global);
    EXPECT_EQ(folder_active_window(db, "/own", off), std::nullopt);
}

TEST_F(FolderQueries, VacuumKeepsTheDataAndShrinksTheFile) {
    std::vector<ChunkRow> chunks;
    // 200 chunks of 2000 characters make 400,000 bytes of text, so this file outweighs the one
    // that stays by far.
    for (int i = 0; i < 200; ++i) chunks.push_back(test::make_chunk(i, std::string(2000, 'x')));
    ASSERT_TRUE(db.store_file_with_chunks(test::make_file("/d/big.txt"), chunks));
    ASSERT_TRUE(db.store_file_with_chunks(test::make_file("/d/keep.txt"),
                                          std::vector{test::make_chunk(0, "kept")}));
    // Compacting before the size is taken means that the baseline is not inflated by pages left
    // free by the writes.
    ASSERT_TRUE(db.vacuum_database());
    auto full = std::filesystem::file_size(t.path);
    // SQLite keeps the pages freed by a delete inside the file, so the vacuum that follows is what
    // makes it smaller.
    ASSERT_TRUE(db.delete_file_by_path("/d/big.txt"));
    ASSERT_TRUE(db.vacuum_database());
    // This read has to come before the reset below, which destroys the object db refers to.
    EXPECT_EQ(db.list_all_chunks().value().at(0).text, "kept");
    // The rebuilt pages reach the file at the checkpoint of the last close.
    t.db.reset();
    EXPECT_LT(std::filesystem::file_size(t.path), full / 2);
}

}  // namespace
}  // namespace app_lib::db
