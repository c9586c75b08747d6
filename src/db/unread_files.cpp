/*
 * Keeps the table of files that could not be read and counts the files indexed by name only.
 * Single-file functions match the exact path, while folder functions turn the folder into a
 * half-open path range first. Each of them hands its statement to one shared helper that obtains
 * the connection or returns its error. Rows of the table become structs through one mapping
 * function, used by both the single lookup and the listing.
 */
#include "db/unread_files.h"

#include "db/folder_prefix.h"

namespace app_lib::db {
namespace {

// The column order is fixed by the indexes in unreadable_from_row, so change both together. The
// trailing blank separates the WHERE that callers append.
constexpr std::string_view kSelectUnreadable =
    "SELECT path, size_bytes, modified_at, reason, noted_at FROM unreadable_files ";

UnreadableFile unreadable_from_row(const Row& row) {
    return {.path = row.text(0),
            .size_bytes = row.integer(1),
            .modified_at = row.text(2),
            .reason = row.text(3),
            .noted_at = row.text(4)};
}

// Runs `work` on a connection, or returns the connection's error without calling it. The return
// type is spelled out from `work` because the two return statements have different types, which
// plain auto could not deduce; the error must therefore convert to whatever `work` returns.
template <typename Work>
auto on_connection(Database& db, Work&& work) -> decltype(work(std::declval<Connection&>())) {
    auto connection = db.connection();
    if (!connection) return fail(connection.error());
    return work(**connection);
}

}  // namespace

Status note_unreadable_file(Database& db, const UnreadableFile& file) {
    return on_connection(db, [&](Connection& connection) {
        return connection.execute(
            "INSERT OR REPLACE INTO unreadable_files (path, size_bytes, modified_at, reason, "
            "noted_at) VALUES (?, ?, ?, ?, ?)",
            file.path, file.size_bytes, file.modified_at, file.reason, file.noted_at);
    });
}

Result<std::optional<UnreadableFile>> find_unreadable_file(Database& db, std::string_view path) {
    return on_connection(db, [&](Connection& connection) {
        return connection.query_optional(std::string(kSelectUnreadable) + "WHERE path = ?",
                                         unreadable_from_row, path);
    });
}

Result<std::vector<UnreadableFile>> list_unreadable_files_under(Database& db,
                                                                std::string_view folder) {
    const PathRange range = folder_path_range(folder);
    return on_connection(db, [&](Connection& connection) {
        return connection.query_all(
            std::string(kSelectUnreadable) + "WHERE path >= ? AND path < ? ORDER BY path",
            unreadable_from_row, range.lower, range.upper);
    });
}

// Forgetting a path that was not noted deletes no row, which SQL does not treat as an error.
Status forget_unreadable_file(Database& db, std::string_view path) {
    return on_connection(db, [&](Connection& connection) {
        return connection.execute("DELETE FROM unreadable_files WHERE path = ?", path);
    });
}

Status forget_unreadable_files_under(Database& db, std::string_view folder) {
    const PathRange range = folder_path_range(folder);
    return on_connection(db, [&](Connection& connection) {
        return connection.execute("DELETE FROM unreadable_files WHERE path >= ? AND path < ?",
                                  range.lower, range.upper);
    });
}

// Groups by the lower-cased extension, so two "HEIC" and three "heic" files give one entry of 5.
// Files with a NULL extension join those with an empty one. Equal counts are ordered by extension,
// and rows without metadata drop out because json_extract then gives NULL.
Result<std::vector<NameOnlyCount>> count_name_only_files_under(Database& db,
                                                               std::string_view folder) {
    const PathRange range = folder_path_range(folder);
    return on_connection(db, [&](Connection& connection) {
        return connection.query_all(
            "SELECT LOWER(COALESCE(extension, '')), COUNT(*) FROM files "
            "WHERE path >= ? AND path < ? AND "
            "json_extract(metadata_json, '$.type') = 'unsupported' "
            "GROUP BY 1 ORDER BY 2 DESC, 1",
            [](const Row& row) {
                return NameOnlyCount{.extension = row.text(0), .file_count = row.integer(1)};
            },
            range.lower, range.upper);
    });
}

}  // namespace app_lib::db
