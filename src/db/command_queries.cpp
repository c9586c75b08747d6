// Queries that each serve one command or background job: history, saved views,
// extension statistics, recent files, files by id, images without a caption.
#include <algorithm>

#include "db/database.h"
#include "db/folder_prefix.h"
#include "lib/json.h"

namespace app_lib::db {
namespace {

// SQLite's limit on bound parameters in one statement.
constexpr std::size_t kMaxBoundParameters = 999;

// Columns are read by position, so this order must match the SELECT list in list_search_history; a
// column added in the middle there shifts every index after it.
SearchHistoryRow map_search_history_row(const Row& row) {
    return SearchHistoryRow{
        .id = row.integer(0),
        .query = row.text(1),
        .search_mode = row.text(2),
        .result_count = row.integer(3),
        .search_time_ms = row.integer(4),
        .created_at = row.text(5),
    };
}

// Tied by position to the SELECT list in list_saved_views.
SavedViewRow map_saved_view_row(const Row& row) {
    return SavedViewRow{.id = row.integer(0),
                        .name = row.text(1),
                        .filters_json = row.text(2),
                        .created_at = row.text(3)};
}

// Shared by the count over all files and the count within a folder, so both statements must select
// extension, count and total size in this order.
ExtensionCountRow map_extension_count_row(const Row& row) {
    return ExtensionCountRow{
        .extension = row.text(0), .cnt = row.integer(1), .total_size = row.integer(2)};
}

// The extension is lowercased before the comparison, so a stored "JPG" matches too; entries added
// to this list must be in lower case. The clause is appended to the file selection by
// select_files.
constexpr const char* kImages =
    "WHERE LOWER(extension) IN ('jpg','jpeg','png','gif','bmp','webp','tiff','tif','heic')";

// A caption stored as JSON null counts as missing, and so does metadata that is
// not a JSON object: tested here, so that one image with broken metadata does
// not fail the whole selection.
bool has_caption(const std::optional<std::string>& metadata_json) {
    if (!metadata_json) return false;
    auto metadata = json::parse_strict(*metadata_json);
    if (!metadata || !metadata->is_object()) return false;
    const auto caption = metadata->find("ai_caption");
    // A missing key and a null both mean no caption: {"ai_caption": null} gives false,
    // {"ai_caption": "a cat"} gives true. The type of a value that is not null is not checked.
    return caption != metadata->end() && !caption->is_null();
}

// Reads the first column of a row as an integer; count_files uses it for its total as well, where
// the value is no id.
std::int64_t map_file_id_row(const Row& row) {
    return row.integer(0);
}

// Writes one placeholder per id, so a count of 3 ends in "(?,?,?)"; the ids themselves are bound
// later. The caller returns early on an empty list, so a count of 0 does not reach this.
std::string files_by_ids_statement(std::size_t count) {
    std::string sql = select_files("WHERE id IN (");
    for (std::size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ",?";
    sql += ")";
    return sql;
}

}  // namespace

Result<std::vector<SearchHistoryRow>> Database::list_search_history(std::int64_t limit) {
    return with_connection([&](Connection& connection) {
        return connection.query_all(
            "SELECT id, query, search_mode, result_count, search_time_ms, created_at FROM "
            "search_history ORDER BY created_at DESC LIMIT ?",
            map_search_history_row, limit);
    });
}

Result<std::vector<SavedViewRow>> Database::list_saved_views() {
    return with_connection([&](Connection& connection) {
        return connection.query_all(
            "SELECT id, name, filters_json, created_at FROM saved_views ORDER BY created_at DESC",
            map_saved_view_row);
    });
}

// SUM gives NULL for a group in which no row has a size; COALESCE turns that into 0. Extensions
// with the same count come in no fixed order.
Result<std::vector<ExtensionCountRow>> Database::count_files_by_extension() {
    return with_connection([&](Connection& connection) {
        return connection.query_all(
            "SELECT extension, COUNT(*) as cnt, COALESCE(SUM(size_bytes), 0) as total_size FROM "
            "files GROUP BY extension ORDER BY cnt DESC",
            map_extension_count_row);
    });
}

Result<std::vector<ExtensionCountRow>> Database::count_folder_files_by_extension(
    std::string_view folder) {
    // The folder is matched as a half-open range of paths, lower bound included and upper bound
    // excluded, so characters that LIKE would treat as wildcards need no escaping in a folder
    // name.
    PathRange range = folder_path_range(folder);
    return with_connection([&](Connection& connection) {
        return connection.query_all(
            "SELECT extension, COUNT(*) as cnt, COALESCE(SUM(size_bytes), 0) as total_size FROM "
            "files WHERE path >= ? AND path < ? GROUP BY extension ORDER BY cnt DESC",
            map_extension_count_row, range.lower, range.upper);
    });
}

Result<std::int64_t> Database::count_files() {
    return with_connection([&](Connection& connection) -> Result<std::int64_t> {
        // COUNT(*) yields one row even for an empty table, so the fallback to 0 below only
        // satisfies the optional.
        auto count = connection.query_optional("SELECT COUNT(*) FROM files", map_file_id_row);
        if (!count) return fail(count.error());
        return count->value_or(0);
    });
}

Result<std::vector<FileRow>> Database::list_recent_files(std::int64_t limit, std::int64_t offset) {
    return with_connection([&](Connection& connection) {
        return connection.query_all(select_files("ORDER BY indexed_at DESC LIMIT ? "
                                                 "OFFSET ?"),
                                    file_from_row, limit, offset);
    });
}

Result<std::vector<FileRow>> Database::get_files_by_ids(std::span<const std::int64_t> ids) {
    // With no ids there is nothing to bind, so this answers before asking for a connection.
    if (ids.empty()) return std::vector<FileRow>{};
    // Distinct ids, so that a row split across statements still comes once.
    std::vector<std::int64_t> distinct(ids.begin(), ids.end());
    // std::unique removes only neighbouring duplicates, hence the sort before it: 7, 3, 7 becomes
    // 3, 7, 7 and then 3, 7. The caller's order is lost here, so callers must match the returned
    // rows by id and not by position.
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    return with_connection([&](Connection& connection) -> Result<std::vector<FileRow>> {
        std::vector<FileRow> files;
        // Each pass takes at most 999 ids: 2000 of them run as 999, 999 and 2. An error in one
        // batch fails the whole call, and rows collected before it are dropped. An id without a
        // row is simply absent from the result.
        for (std::size_t start = 0; start < distinct.size(); start += kMaxBoundParameters) {
            auto batch = std::span(distinct).subspan(
                start, std::min(kMaxBoundParameters, distinct.size() - start));
            // Built per call with its own parameter count, so kept out of the statement cache.
            auto statement = connection.prepare(files_by_ids_statement(batch.size()),
                                                Connection::Caching::uncached);
            if (!statement) return fail(statement.error());
            // The statement was built from this batch's size, so placeholders and bound values
            // match in number.
            if (auto bound = statement->bind_all(batch); !bound) return fail(bound.error());
            auto rows = collect_rows(*statement, file_from_row);
            if (!rows) return fail(rows.error());
            std::move(rows->begin(), rows->end(), std::back_inserter(files));
        }
        return files;
    });
}

// Works in two steps: SQL narrows the files to images by extension, then has_caption drops the
// captioned ones in memory.
Result<std::vector<FileRow>> Database::list_images_without_caption() {
    auto images = with_connection([&](Connection& connection) {
        return connection.query_all(select_files(kImages), file_from_row);
    });
    if (!images) return images;
    std::erase_if(*images, [](const FileRow& image) { return has_caption(image.metadata_json); });
    return images;
}

// Counts by building the full list, so that the number follows the same caption rule as the list;
// the cost is loading every image row.
Result<std::int64_t> Database::count_images_without_caption() {
    auto images = list_images_without_caption();
    if (!images) return fail(images.error());
    return static_cast<std::int64_t>(images->size());
}

Result<std::vector<std::int64_t>> Database::list_file_ids_under(std::string_view folder) {
    // Uses the same range as the extension counts of a folder, so both cover the same files. The
    // ids come in no promised order.
    PathRange range = folder_path_range(folder);
    return with_connection([&](Connection& connection) {
        return connection.query_all("SELECT id FROM files WHERE path >= ? AND path < ?",
                                    map_file_id_row, range.lower, range.upper);
    });
}

}  // namespace app_lib::db
