/*
 * Stores content hashes for many files at once and reads back what the index holds of the files
 * under a folder. Both work on the files table: a row written with enrichment pending comes back
 * without its hash, although the hash is stored. The next folder run therefore sees the file as
 * having work left.
 */
#include "db/indexing_queries.h"

#include "db/folder_prefix.h"

namespace app_lib::db {

Status set_content_hashes(Database& db, std::span<const FileContentHash> hashes) {
    if (hashes.empty()) return {};
    auto connection = db.connection();
    if (!connection) return fail(connection.error());
    auto transaction = Transaction::begin(**connection);
    if (!transaction) return fail(transaction.error());
    auto update = (*connection)
                      ->prepare(
                          "UPDATE files SET content_hash = ?, enrichment_pending = ? "
                          "WHERE id = ?");
    if (!update) return fail(update.error());
    // One prepared statement serves the whole batch; an error on any row returns before the
    // commit.
    for (const FileContentHash& hash : hashes) {
        update->reset();
        if (auto bound = update->bind_all(hash.content_hash, hash.enrichment_pending, hash.file_id);
            !bound)
            return bound;
        if (auto done = update->run(); !done) return done;
    }
    return transaction->commit();
}

Result<IndexedFiles> list_indexed_files_under(Database& db, std::string_view folder) {
    auto connection = db.connection();
    if (!connection) return fail(connection.error());
    // For "/a/b" the bounds are "/a/b/" and "/a/b0", which take in "/a/b/c.txt" but not
    // "/a/bc.txt". An empty folder gives two empty bounds, between which no path lies.
    const PathRange range = folder_path_range(folder);
    auto rows = (*connection)
                    ->query_all(
                        "SELECT path, CASE WHEN COALESCE(enrichment_pending, 0) = 0 THEN "
                        "content_hash END, COALESCE(modified_at, '') FROM files "
                        "WHERE path >= ? AND path < ?",
                        [](const Row& row) {
                            return std::pair(row.text(0),
                                             IndexedFileState{row.optional_text(1), row.text(2)});
                        },
                        range.lower, range.upper);
    if (!rows) return fail(rows.error());
    IndexedFiles files;
    files.reserve(rows->size());
    // The rows are not used again, so their strings are moved into the map instead of copied.
    for (auto& [path, state] : *rows) files.emplace(std::move(path), std::move(state));
    return files;
}

}  // namespace app_lib::db
