// Queries that only the indexing pipeline runs.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "db/database.h"
#include "lib/error.h"

namespace app_lib::db {

struct FileContentHash {
    std::int64_t file_id = 0;
    std::string content_hash;
};

// Sets the content hash of each file row, all in one transaction; ids without
// a row are passed over.
Status set_content_hashes(Database& db, std::span<const FileContentHash> hashes);

}  // namespace app_lib::db
