// Queries of the commands that empty, prune and measure the index: the
// deletion of file rows, the two resets and the row counts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "lib/error.h"

namespace app_lib::db {

// Deletes the file rows (their chunks go with them) in one transaction.
Status delete_files(Database& db, std::span<const std::int64_t> file_ids);

// Deletes every file and chunk and what is remembered of unreadable files,
// and zeroes the folders' file counts and last scans, one statement after
// another; the first failure ends it.
Status clear_index_rows(Database& db);
// Deletes every chunk, file, folder, search-history and unreadable-file row in
// one transaction; settings and saved views stay.
Status delete_indexed_data(Database& db);

struct IndexCounts {
    std::int64_t files = 0;
    std::int64_t chunks = 0;
    std::int64_t folders = 0;
};

Result<IndexCounts> count_index_rows(Database& db);
// The newest indexing time of any file; none when no file has one or the read fails.
std::optional<std::string> last_indexed_at(Database& db);

}  // namespace app_lib::db
