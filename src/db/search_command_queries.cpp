// Queries of the search, history and file commands: the search history,
// saved views, metadata values across the index, and the row changes of
// renaming and trashing files.
#include <algorithm>
#include <array>

#include "db/database.h"
#include "db/folder_prefix.h"
#include "lib/time.h"
#include "lib/utf8.h"

namespace app_lib::db {
namespace {

// Applied only after an insert, so it limits the table across calls, not the size of one batch.
constexpr std::int64_t kHistoryRowsKept = 500;

// The metadata keys whose values the filters offer; no other text reaches SQL.
constexpr std::array<std::string_view, 5> kMetadataValueFields = {"camera", "artist", "album",
                                                                  "author", "genre"};

std::int64_t map_id_row(const Row& row) {
    return row.integer(0);
}

}  // namespace

// Records the batch in one transaction. A query already in the history has its newest row updated
// in place, so repeating a search moves it to the top instead of adding a row.
Status Database::record_search_history(std::span<const SearchRecord> searches) {
    return with_connection([&](Connection& connection) -> Status {
        auto transaction = Transaction::begin(connection);
        if (!transaction) return fail(transaction.error());
        bool added = false;
        for (const SearchRecord& search : searches) {
            // Lookup and insert both use the trimmed text, so " cats " and "cats" share one row.
            const std::string_view query = utf8::trim_whitespace(search.query);
            if (query.empty()) continue;
            // A failed lookup is taken as "not recorded yet".
            auto existing = connection.query_optional(
                "SELECT id FROM search_history WHERE query = ? ORDER BY created_at DESC LIMIT 1",
                map_id_row, query);
            const Status written =
                existing && *existing
                    ? connection.execute(
                          "UPDATE search_history SET search_mode = ?, result_count = ?, "
                          "search_time_ms = ?, created_at = ? WHERE id = ?",
                          search.mode, search.result_count, search.search_time_ms,
                          search.searched_at, **existing)
                    : connection.execute(
                          "INSERT INTO search_history (query, search_mode, result_count, "
                          "search_time_ms, created_at) VALUES (?, ?, ?, ?, ?)",
                          query, search.mode, search.result_count, search.search_time_ms,
                          search.searched_at);
            if (!written) return written;
            // Updates leave the row count as it was, so only an insert makes the cut below
            // necessary.
            added = added || !(existing && *existing);
        }
        if (added) {
            // One cut after the loop covers the whole batch: 499 rows and two new queries make
            // 501, and the row with the lowest `created_at` goes. The order is that of the stored
            // text, which relies on the times being written in one format and in UTC.
            if (auto cut = connection.execute(
                    "DELETE FROM search_history WHERE id NOT IN (SELECT id FROM search_history "
                    "ORDER BY created_at DESC LIMIT ?)",
                    kHistoryRowsKept);
                !cut) {
                return cut;
            }
        }
        return transaction->commit();
    });
}

Status Database::clear_search_history() {
    return with_connection(
        [](Connection& connection) { return connection.execute("DELETE FROM search_history"); });
}

// `name` is unique, so saving under an existing name deletes the old row and inserts a new one.
// The view gets a new id, and an id the caller kept from before no longer matches a row.
Result<std::int64_t> Database::save_view(std::string_view name, std::string_view filters_json) {
    return with_connection([&](Connection& connection) -> Result<std::int64_t> {
        if (auto saved = connection.execute(
                "INSERT OR REPLACE INTO saved_views (name, filters_json, created_at) VALUES (?, "
                "?, ?)",
                name, filters_json, timefmt::now_rfc3339_utc());
            !saved) {
            return fail(saved.error());
        }
        // SQLite keeps this value per connection, so it must be read on the connection that did
        // the insert, before that goes back.
        return connection.last_insert_rowid();
    });
}

Status Database::delete_view(std::int64_t id) {
    return with_connection([&](Connection& connection) {
        return connection.execute("DELETE FROM saved_views WHERE id = ?", id);
    });
}

Result<std::vector<std::string>> Database::distinct_metadata_values(std::string_view field) {
    // `field` is joined into the SQL text below, so this check has to come first. An unlisted
    // field gives an empty list, not an error.
    if (std::ranges::find(kMetadataValueFields, field) == kMetadataValueFields.end())
        return std::vector<std::string>{};
    // For "camera" this gives json_extract(metadata_json, '$.camera').
    const std::string value = "json_extract(metadata_json, '$." + std::string(field) + "')";
    const std::string sql = "SELECT DISTINCT " + value + " as v, typeof(" + value +
                            ") FROM files WHERE v IS NOT NULL AND v != '' ORDER BY v LIMIT 200";
    auto rows = with_connection([&](Connection& connection) {
        return connection.query_all(sql, [](const Row& row) {
            // Reading a number as text would hide what it was, so the SQL type travels along as a
            // second column and decides below which values are kept.
            return std::pair{row.text(0), row.text(1) == "text"};
        });
    });
    if (!rows) return fail(rows.error());
    std::vector<std::string> texts;
    // Numbers are dropped after the query has applied its limit of 200, so the list can be shorter
    // than the number of rows read.
    for (auto& [text, is_text] : *rows)
        if (is_text) texts.push_back(std::move(text));
    return texts;
}

// A path that another row already holds breaks the UNIQUE constraint and the update fails. A
// change to either column also fires the trigger that logs the file for the search index, so
// callers needn't do that.
Status Database::set_file_path(std::int64_t id, std::string_view path, std::string_view filename) {
    return with_connection([&](Connection& connection) {
        return connection.execute("UPDATE files SET path = ?, filename = ? WHERE id = ?", path,
                                  filename, id);
    });
}

}  // namespace app_lib::db
