/*
 * Rewrites a file's stored metadata with one member changed: it loads the text, parses it, sets
 * the member and writes the whole object back. Every step uses the same connection, and an early
 * return skips the commit.
 */
#include "db/metadata_queries.h"

#include <optional>
#include <string>

namespace app_lib::db {

Status set_file_metadata_member(Database& db, std::int64_t file_id, std::string_view key,
                                const json::Json& value) {
    auto connection = db.connection();
    if (!connection) return fail(connection.error());
    Connection& on = **connection;
    auto transaction = Transaction::begin(on);
    if (!transaction) return fail(transaction.error());
    auto stored = on.query_optional(
        "SELECT metadata_json FROM files WHERE id = ?",
        [](const Row& row) { return row.optional_text(0); }, file_id);
    if (!stored) return fail(stored.error());
    // `stored` nests three answers: an error, no row, or a row whose column is NULL. Only the
    // first two end the call; NULL goes on with an empty object.
    if (!*stored) return {};  // no such file

    json::Json metadata = json::Json::object();
    if (const std::optional<std::string>& text = **stored) {
        if (auto parsed = json::parse_strict(*text); parsed && parsed->is_object())
            metadata = std::move(*parsed);
    }
    metadata[std::string(key)] = value;
    if (auto written = on.execute("UPDATE files SET metadata_json = ? WHERE id = ?",
                                  json::dump(metadata), file_id);
        !written) {
        return fail(written.error());
    }
    return transaction->commit();
}

}  // namespace app_lib::db
