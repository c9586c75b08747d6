// Queries of the files and chunks tables shared by indexing, search, summaries
// and the duplicate finder.
#include <algorithm>

#include "db/database.h"
#include "db/folder_prefix.h"
#include "db/summary_queries.h"

namespace app_lib::db {
namespace {

// REPLACE deletes the row that conflicts and inserts a fresh one, so columns not listed here, such
// as summary_status, fall back to their defaults. The order of the columns must match the
// arguments in upsert_file_on.
constexpr std::string_view kUpsertFile =
    "INSERT OR REPLACE INTO files (path, filename, extension, size_bytes, modified_at, "
    "indexed_at, content_hash, chunk_count, metadata_json)\n"
    "        VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kInsertChunk =
    "INSERT INTO chunks (file_id, chunk_index, text, token_count, created_at, "
    "source_location) VALUES (?, ?, ?, ?, ?, ?)";

// Keeps a negative value from wrapping round to a huge unsigned one: -1 becomes 0, not
// 18446744073709551615.
std::uint64_t as_count(std::int64_t value) {
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

Result<std::int64_t> upsert_file_on(Connection& connection, const FileRow& file) {
    auto written = connection.execute(kUpsertFile, file.path, file.filename, file.extension,
                                      file.size_bytes, file.modified_at, file.indexed_at,
                                      file.content_hash, file.chunk_count, file.metadata_json);
    if (!written) return fail(written.error());
    // SQLite keeps this id per connection and the next insert changes it, so it is read here,
    // before any chunk is written.
    return connection.last_insert_rowid();
}

Status insert_chunk_with(Statement& insert, std::int64_t file_id, const ChunkRow& chunk) {
    // A statement that has run must be reset before it takes new bindings; doing it first lets one
    // prepared insert serve all the chunks of a file.
    insert.reset();
    if (auto bound = insert.bind_all(file_id, chunk.chunk_index, chunk.text, chunk.token_count,
                                     chunk.created_at, chunk.source_location);
        !bound) {
        return bound;
    }
    return insert.run();
}

// With a range, the SQL must hold exactly two placeholders, lower bound first; without one, none.
// A query that yields no row counts as 0.
Result<std::uint64_t> single_count(Connection& connection, std::string_view sql,
                                   const PathRange* range = nullptr) {
    auto read = [](const Row& row) { return as_count(row.integer(0)); };
    auto count = range ? connection.query_optional(sql, read, range->lower, range->upper)
                       : connection.query_optional(sql, read);
    if (!count) return fail(count.error());
    return count->value_or(0);
}

}  // namespace

Result<StoredFile> Database::store_file_with_chunks(const FileRow& file,
                                                    std::span<const ChunkRow> chunks) {
    return with_connection([&](Connection& connection) -> Result<StoredFile> {
        auto transaction = Transaction::begin(connection);
        if (!transaction) return fail(transaction.error());
        // This must come before the upsert, because the subquery finds the old id by path. If the
        // path's row has id 7 and its replacement gets 12, the same query afterwards would look
        // for chunks of 12 and miss those of 7.
        if (auto removed = connection.execute(
                "DELETE FROM chunks WHERE file_id IN (SELECT id FROM files WHERE path = ?)",
                file.path);
            !removed) {
            return fail(removed.error());
        }
        StoredFile stored;
        auto file_id = upsert_file_on(connection, file);
        if (!file_id) return fail(file_id.error());
        stored.file_id = *file_id;
        auto insert = connection.prepare(kInsertChunk);
        if (!insert) return fail(insert.error());
        stored.chunk_ids.reserve(chunks.size());
        for (const ChunkRow& chunk : chunks) {
            if (auto inserted = insert_chunk_with(*insert, stored.file_id, chunk); !inserted) {
                return fail(inserted.error());
            }
            // Ids are added in the order of the input, so chunk_ids[i] belongs to chunks[i].
            stored.chunk_ids.push_back(connection.last_insert_rowid());
        }
        // A file stored is no longer one that could not be read.
        if (auto forgotten =
                connection.execute("DELETE FROM unreadable_files WHERE path = ?", file.path);
            !forgotten) {
            return fail(forgotten.error());
        }
        // Only the commit makes the changes last, so the ids are handed out after it has
        // succeeded; every failure above returns before reaching it.
        if (auto committed = transaction->commit(); !committed) return fail(committed.error());
        return stored;
    });
}

Result<std::optional<FileRow>> Database::get_file_by_path(std::string_view path) {
    return with_connection([&](Connection& connection) {
        return connection.query_optional(select_files("WHERE path = ?"), file_from_row, path);
    });
}

Result<std::optional<FileRow>> Database::get_file_by_id(std::int64_t id) {
    return with_connection([&](Connection& connection) {
        return connection.query_optional(select_files("WHERE id = ?"), file_from_row, id);
    });
}

Result<std::vector<FileRow>> Database::list_all_files() {
    return with_connection([&](Connection& connection) {
        return connection.query_all(select_files(), file_from_row);
    });
}

// An UPDATE that matches no row still succeeds in SQLite, so an unknown id is not reported as an
// error.
Status Database::set_summary_status(std::int64_t id, std::string_view status) {
    return with_connection([&](Connection& connection) {
        return connection.execute("UPDATE files SET summary_status = ? WHERE id = ?", status, id);
    });
}

std::string Database::summary_status(std::int64_t id) {
    auto status = with_connection([&](Connection& connection) {
        return connection.query_optional(
            "SELECT summary_status FROM files WHERE id = ?",
            [](const Row& row) { return row.optional_text(0); }, id);
    });
    // Three cases end as "none": the query failed, no file has the id, or the column is NULL. A
    // caller therefore cannot tell a database error from a file without a status.
    if (!status || !*status || !**status) return "none";
    return ***status;
}

// The file's chunks go by the foreign key cascade, which works only on connections that have
// foreign keys switched on, as the main pool's hook does. A path without a row is a success.
Status Database::delete_file_by_path(std::string_view path) {
    return with_connection([&](Connection& connection) {
        return connection.execute("DELETE FROM files WHERE path = ?", path);
    });
}

Result<std::unordered_map<std::string, std::optional<std::string>>>
Database::list_file_hashes_under(std::string_view folder) {
    // A half-open range of paths is compared instead of a LIKE pattern, so a "%" or "_" in a
    // folder name has no special meaning.
    PathRange range = folder_path_range(folder);
    auto rows = with_connection([&](Connection& connection) {
        return connection.query_all(
            "SELECT path, content_hash FROM files WHERE path >= ? AND path < ?",
            [](const Row& row) { return std::pair(row.text(0), row.optional_text(1)); },
            range.lower, range.upper);
    });
    if (!rows) return fail(rows.error());
    std::unordered_map<std::string, std::optional<std::string>> hashes;
    hashes.reserve(rows->size());
    // The rows are local and not used again, so their strings are moved into the map. An empty
    // optional marks a file stored without a content hash.
    for (auto& [path, hash] : *rows) hashes.emplace(std::move(path), std::move(hash));
    return hashes;
}

// One query finds the repeated hashes, largest count first, and a further query for each loads its
// files. With three files of hash A, two of B and one of C, the result is the group of A and then
// that of B.
Result<std::vector<std::vector<FileRow>>> Database::find_exact_duplicates() {
    return with_connection(
        [&](Connection& connection) -> Result<std::vector<std::vector<FileRow>>> {
            auto hashes = connection.query_all(
                "SELECT content_hash, COUNT(*) as cnt FROM files WHERE content_hash IS NOT NULL "
                "GROUP BY content_hash HAVING cnt > 1 ORDER BY cnt DESC",
                [](const Row& row) { return row.text(0); });
            if (!hashes) return fail(hashes.error());
            std::vector<std::vector<FileRow>> groups;
            for (const std::string& hash : *hashes) {
                auto group = connection.query_all(select_files("WHERE content_hash = ? "
                                                               "ORDER BY indexed_at ASC"),
                                                  file_from_row, hash);
                if (!group) return fail(group.error());
                // The two queries share no transaction here, so another connection may remove a
                // file between them; a group that has shrunk to fewer than two files is no longer
                // a duplicate and is left out.
                if (group->size() >= 2) groups.push_back(std::move(*group));
            }
            return groups;
        });
}

Result<std::uint64_t> Database::count_files_needing_summary() {
    // Built once, on the first call. COALESCE is needed because NULL != 'failed' yields NULL,
    // which WHERE treats as false, so files that have no status yet would drop out of the count.
    // json_extract comes from the functions that the main pool's hook registers, so this SQL
    // relies on a connection of that pool.
    static const std::string sql = fmt::format(
        "SELECT COUNT(*) FROM files WHERE {} AND (metadata_json IS NULL OR "
        "json_extract(metadata_json, '$.summary') IS NULL) AND "
        "COALESCE(summary_status, 'none') != 'failed' AND chunk_count > 0",
        kSummarizableExtensionTest);
    return with_connection([&](Connection& connection) { return single_count(connection, sql); });
}

Result<std::uint64_t> Database::count_summarized_files() {
    // The status is not looked at here: a file marked 'failed' that still has a summary in its
    // metadata is counted as summarised.
    static const std::string sql = fmt::format(
        "SELECT COUNT(*) FROM files WHERE {} AND metadata_json IS NOT NULL AND "
        "json_extract(metadata_json, '$.summary') IS NOT NULL AND chunk_count > 0",
        kSummarizableExtensionTest);
    return with_connection([&](Connection& connection) { return single_count(connection, sql); });
}

Result<std::uint64_t> Database::count_folder_files_needing_summary(std::string_view folder) {
    // The same conditions as count_files_needing_summary, limited to a folder; a change to one
    // belongs in the other too, or the folder counts and the total will disagree. The folder's
    // bounds stay placeholders, so the text built on the first call serves every folder.
    static const std::string sql = fmt::format(
        "SELECT COUNT(*) FROM files WHERE (path >= ? AND path < ?) AND chunk_count > 0 AND "
        "(metadata_json IS NULL OR json_extract(metadata_json, '$.summary') IS NULL) AND "
        "COALESCE(summary_status, 'none') != 'failed' AND {}",
        kSummarizableExtensionTest);
    PathRange range = folder_path_range(folder);
    // The range is passed by pointer, which is sound because the query finishes before this
    // function returns.
    return with_connection(
        [&](Connection& connection) { return single_count(connection, sql, &range); });
}

Result<std::vector<ChunkRow>> Database::get_chunks_for_file(std::int64_t file_id) {
    return with_connection([&](Connection& connection) {
        // chunk_from_row reads by position, so these seven columns must keep its order; the same
        // holds for list_all_chunks.
        return connection.query_all(
            "SELECT id, file_id, chunk_index, text, token_count, created_at, source_location "
            "FROM chunks WHERE file_id = ? ORDER BY chunk_index",
            chunk_from_row, file_id);
    });
}

// Without an ORDER BY the order of the rows is up to SQLite, so a caller that needs the chunks of
// a file in sequence must sort them or use get_chunks_for_file. The texts of all chunks are held
// in memory at once.
Result<std::vector<ChunkRow>> Database::list_all_chunks() {
    return with_connection([&](Connection& connection) {
        return connection.query_all(
            "SELECT id, file_id, chunk_index, text, token_count, created_at, source_location "
            "FROM chunks",
            chunk_from_row);
    });
}

}  // namespace app_lib::db
