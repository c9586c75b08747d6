// Queries that only the indexing pipeline runs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "db/database.h"
#include "lib/error.h"

namespace app_lib::db {

struct FileContentHash {
    std::int64_t file_id = 0;
    std::string content_hash;
    // Indexed without the model work of a folder run, which the next one adds.
    bool enrichment_pending = false;
};

// Sets the content hash (and whether enrichment is pending) of each file row,
// all in one transaction; ids without a row are passed over.
Status set_content_hashes(Database& db, std::span<const FileContentHash> hashes);

// What the index holds of a file, as a folder run compares it with the disk.
struct IndexedFileState {
    // None while a folder run has work left on the file: its vectors were never
    // saved, or its enrichment is pending.
    std::optional<std::string> content_hash;
    std::string modified_at;
};

// Stored path -> its state, for the files under one folder.
using IndexedFiles = std::unordered_map<std::string, IndexedFileState>;
Result<IndexedFiles> list_indexed_files_under(Database& db, std::string_view folder);

}  // namespace app_lib::db
