/*
 * Runs the SQL behind the summary work on the index database. Each function takes a connection,
 * passes its error on if there is none, and runs one statement. The folder paths that one query
 * lists fit the two queries that turn a folder into a path range, to pick its next file or count
 * its finished ones. Resetting a failed status makes that file selectable again.
 */
#include "db/summary_queries.h"

#include <sqlcipher/sqlite3.h>

#include "db/folder_prefix.h"

namespace app_lib::db {

const std::string_view kSummarizableExtensionTest =
    "LOWER(extension) IN ('pdf','docx','doc','txt','md','rtf','odt','epub','pptx','ppt','odp',"
    "'xlsx','xls','ods','csv','py','js','ts','tsx','jsx','rs','go','java','c','cpp','h','hpp',"
    "'cs','rb','php','html','json','yaml','yml','toml','xml','sh','sql','ini')";

namespace {

// Clamps negatives to 0, because a plain cast would turn -1 into 18446744073709551615.
std::uint64_t as_count(std::int64_t value) {
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

// Built once at start-up: the {} takes the extension test, and the two ? take the lower and upper
// bound in that order. Without COALESCE a NULL status would compare as NULL and drop the row. The
// query marks nothing, so the same file comes back until its row stops matching, for instance
// through a stored summary or a failed status.
const std::string kNextFile = fmt::format(
    "SELECT id, path FROM files WHERE (path >= ? AND path < ?) AND chunk_count > 0 AND "
    "(metadata_json IS NULL OR json_extract(metadata_json, '$.summary') IS NULL) AND "
    "COALESCE(summary_status, 'none') != 'failed' AND {} ORDER BY indexed_at ASC LIMIT 1",
    kSummarizableExtensionTest);

}  // namespace

// A folder whose enabled column is NULL counts as enabled.
Result<std::vector<std::string>> list_summary_folders(Database& db) {
    auto connection = db.connection();
    if (!connection) return fail(connection.error());
    return (*connection)
        ->query_all(
            "SELECT path FROM folders WHERE fully_indexed_at IS NOT NULL AND "
            "COALESCE(enabled, 1) = 1 ORDER BY priority DESC, fully_indexed_at ASC",
            [](const Row& row) { return row.text(0); });
}

Result<std::optional<SummaryCandidate>> next_file_needing_summary(Database& db,
                                                                  std::string_view folder) {
    auto connection = db.connection();
    if (!connection) return fail(connection.error());
    const PathRange range = folder_path_range(folder);
    return (*connection)
        ->query_optional(
            kNextFile,
            [](const Row& row) {
                return SummaryCandidate{.id = row.integer(0), .path = row.text(1)};
            },
            range.lower, range.upper);
}

Result<std::uint64_t> count_folder_summarized_files(Database& db, std::string_view folder) {
    auto connection = db.connection();
    if (!connection) return fail(connection.error());
    const PathRange range = folder_path_range(folder);
    auto count =
        (*connection)
            ->query_optional(
                "SELECT COUNT(*) FROM files WHERE (path >= ? AND path < ?) AND chunk_count > 0 AND "
                "metadata_json IS NOT NULL AND json_extract(metadata_json, '$.summary') IS NOT "
                "NULL",
                [](const Row& row) { return as_count(row.integer(0)); }, range.lower, range.upper);
    if (!count) return fail(count.error());
    // COUNT(*) yields a row even when no file matches, so the fallback only covers the optional's
    // empty state.
    return count->value_or(0);
}

Result<std::uint64_t> make_interrupted_summaries_available(Database& db) {
    auto connection = db.connection();
    if (!connection) return fail(connection.error());
    auto updated = (*connection)
                       ->execute(
                           "UPDATE files SET summary_status = 'available' WHERE summary_status IN "
                           "('in_progress', 'failed')");
    if (!updated) return fail(updated.error());
    // sqlite3_changes reports the latest change made on this connection, so read it before another
    // write runs there.
    return as_count(sqlite3_changes((*connection)->handle()));
}

}  // namespace app_lib::db
