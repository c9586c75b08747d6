/*
 * Decides whether a file still matches the index, and replaces its row, chunks and vectors when it
 * is stored. Stored and compared times pass through the same formatting, so equal times give equal
 * texts. `store_file` writes the database first and touches the vector stores only after that
 * succeeded.
 */
#include "indexer/file_store.h"

#include <chrono>

#include "lib/json.h"
#include "lib/time.h"

namespace app_lib::indexer {
std::string file_time_rfc3339(std::filesystem::file_time_type time) {
    return timefmt::format_rfc3339_utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(
        std::chrono::file_clock::to_sys(time)));
}

ExtensionSet disabled_extensions(db::Database& db) {
    auto stored = db.get_setting("disabled_extensions");
    if (!stored || !*stored) return {};
    auto value = json::parse_strict(**stored);
    if (!value || !value->is_array()) return {};
    std::vector<std::string> list;
    for (const auto& item : *value) {
        // One item that is no text voids the whole list: ["tmp", 5] disables nothing.
        if (!item.is_string()) return {};
        list.push_back(item.get<std::string>());
    }
    return lowercase_extension_set(list);
}

bool holds_indexed_content(const db::IndexedFileState& indexed, const WalkEntry& file,
                           const std::optional<std::string>& hash) {
    if (!hash || indexed.content_hash != hash) return false;
    if (hash_covers_whole(file.size_bytes)) return true;
    // A file without a known time cannot pass here and counts as changed.
    return file.modified && file_time_rfc3339(*file.modified) == indexed.modified_at;
}

Result<db::StoredFile> store_file(db::Database& db, const FileToStore& file,
                                  ReplacedVectors vectors) {
    const std::string indexed_at = timefmt::now_rfc3339_utc();
    // Looked up before the write, which replaces the row and with it the old id.
    auto replaced = db.get_file_by_path(file.path_text);

    db::FileRow row;
    row.path = file.path_text;
    row.filename = file.name.name;
    row.extension = file.name.extension;
    row.size_bytes = static_cast<std::int64_t>(file.size_bytes);
    row.modified_at = file.modified ? file_time_rfc3339(*file.modified) : indexed_at;
    row.indexed_at = indexed_at;
    row.chunk_count = static_cast<std::int64_t>(file.chunks.size());
    row.metadata_json = file.metadata_json;

    std::vector<db::ChunkRow> chunks;
    chunks.reserve(file.chunks.size());
    for (std::size_t i = 0; i < file.chunks.size(); ++i) {
        const TextChunk& chunk = file.chunks[i];
        chunks.push_back({.chunk_index = static_cast<std::int64_t>(i),
                          .text = chunk.text,
                          .token_count = static_cast<std::int64_t>(count_words(chunk.text)),
                          .created_at = indexed_at,
                          .source_location = chunk.source_location});
    }
    auto stored = db.store_file_with_chunks(row, chunks);
    if (!stored) return stored;

    // The new id stays first, because the image store gets the list without it: with new id 12 and
    // replaced id 7, the text store drops {12, 7} and the image store {7}.
    std::vector<std::int64_t> stale{stored->file_id};
    if (replaced && *replaced) {
        stale.push_back((*replaced)->id);
        if (vectors.image) vectors.image->remove_files(std::span(stale).subspan(1));
    }
    vectors.text.remove_files(stale);
    return stored;
}

}  // namespace app_lib::indexer
