/*
 * Puts a row into the folders table and reads one back by its path, turning database errors into
 * test failures.
 */
#include "support/folder_rows.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace app_lib::test {

void add_folder_row(db::Database& db, const std::string& path, const FolderRowSpec& spec) {
    auto connection = db.connection();
    // ASSERT returns from this helper alone; the calling test goes on with the failure recorded.
    ASSERT_TRUE(connection) << connection.error().message();
    auto inserted =
        (*connection)
            ->execute(
                "INSERT INTO folders (path, created_at, enabled, priority, watcher_enabled, "
                "fully_indexed_at, active_hours_start, active_hours_end) "
                "VALUES (?, '2026-01-01T00:00:00+00:00', ?, ?, ?, ?, ?, ?)",
                path, spec.enabled, spec.priority, spec.watcher_enabled, spec.fully_indexed_at,
                spec.active_hours_start, spec.active_hours_end);
    ASSERT_TRUE(inserted) << inserted.error().message();
}

db::FolderRow folder_row(db::Database& db, const std::string& path) {
    auto folders = db.list_folders();
    EXPECT_TRUE(folders);
    // ASSERT needs a void function, so the checks here use EXPECT and return a default row instead
    // of touching a missing one.
    if (!folders) return {};
    auto row = std::ranges::find(*folders, path, &db::FolderRow::path);
    EXPECT_NE(row, folders->end()) << path;
    return row == folders->end() ? db::FolderRow{} : *row;
}

}  // namespace app_lib::test
