// Change detection and storing of one file: the unchanged test, and the write
// of a file's row and chunk rows in one transaction followed by the removal
// of the vectors it replaced. Used by the file indexer (file_indexer.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "db/indexing_queries.h"
#include "indexer/chunker.h"
#include "indexer/walker.h"
#include "semantic/shared_vector_store.h"

namespace app_lib::indexer {

// The setting `disabled_extensions` (a JSON array of texts), each entry
// lower-cased; empty when missing or malformed.
ExtensionSet disabled_extensions(db::Database& db);

// A file time in the stored form of `indexed_at` and `modified_at`, so that
// the texts compare as the times do.
std::string file_time_rfc3339(std::filesystem::file_time_type time);

// Whether the file still holds the content the index holds: its hash is the
// stored one and covers the whole file, or, for a file longer than the hash
// reads, the modification time is the stored one as well.
bool holds_indexed_content(const db::IndexedFileState& indexed, const WalkEntry& file,
                           const std::optional<std::string>& hash);

struct FileToStore {
    std::string path_text;
    FileNameParts name;
    std::uint64_t size_bytes = 0;
    std::optional<std::filesystem::file_time_type> modified;  // none: the indexing time
    std::optional<std::string> metadata_json;
    std::vector<TextChunk> chunks;
};

// The vector stores a stored file replaces entries in: the text store under
// the replaced and the new file id, the image store (when given) under the
// replaced id only, since the new image vector is added after the store.
struct ReplacedVectors {
    semantic::SharedVectorStore& text;
    semantic::SharedVectorStore* image = nullptr;
};

// Replaces the path's row and chunks in one transaction (the row gets a new
// id and no content hash yet), then drops the vectors of the replaced row. On
// failure nothing has changed, old vectors included.
Result<db::StoredFile> store_file(db::Database& db, const FileToStore& file,
                                  ReplacedVectors vectors);

}  // namespace app_lib::indexer
