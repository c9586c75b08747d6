// Rows of `folders` for tests of the index queue, the watcher and the sweep.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/database.h"

namespace app_lib::test {

struct FolderRowSpec {
    bool enabled = true;
    std::int64_t priority = 0;
    bool watcher_enabled = true;
    std::optional<std::string> fully_indexed_at = "2026-01-01T00:00:00+00:00";
    std::optional<std::int64_t> active_hours_start = std::nullopt;
    std::optional<std::int64_t> active_hours_end = std::nullopt;
};

// Inserts the row; fails the test on error.
void add_folder_row(db::Database& db, const std::string& path, const FolderRowSpec& spec = {});

// The folder's row; fails the test when it has none.
db::FolderRow folder_row(db::Database& db, const std::string& path);

}  // namespace app_lib::test
