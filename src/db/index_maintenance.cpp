/*
 * Empties, prunes and counts the index tables over a connection taken for each call. Deleting
 * chosen files and wiping all indexed data run in a transaction and take effect at the commit,
 * while clearing the index runs its statements singly. The reads differ in how they fail: the
 * counts pass the error on, but the last indexing time turns it into no value.
 */
#include "db/index_maintenance.h"

namespace app_lib::db {
namespace {

// Statements that ran before the failing one are undone only if the caller has opened a
// transaction around the call.
Status execute_each(Connection& connection, std::span<const std::string_view> statements) {
    for (std::string_view statement : statements) {
        if (auto done = connection.execute(statement); !done) return done;
    }
    return {};
}

std::int64_t first_integer(const Row& row) {
    return row.integer(0);
}

}  // namespace

Status delete_files(Database& db, std::span<const std::int64_t> file_ids) {
    // No ids is a success that needs neither a connection nor a transaction.
    if (file_ids.empty()) return {};
    auto connection = db.connection();
    if (!connection) return fail(connection.error());
    auto transaction = Transaction::begin(**connection);
    if (!transaction) return fail(transaction.error());
    auto remove = (*connection)->prepare("DELETE FROM files WHERE id = ?");
    if (!remove) return fail(remove.error());
    for (std::int64_t id : file_ids) {
        // SQLite refuses new values on a statement that has run until it is reset; before the
        // first run the reset does no harm.
        remove->reset();
        if (auto bound = remove->bind_all(id); !bound) return bound;
        if (auto done = remove->run(); !done) return done;
    }
    return transaction->commit();
}

// Has no transaction around it: if deleting the files fails, the chunks are already gone and the
// folders keep their old counts.
Status clear_index_rows(Database& db) {
    static constexpr std::string_view kStatements[] = {
        "DELETE FROM chunks",
        "DELETE FROM files",
        "DELETE FROM unreadable_files",
        "UPDATE folders SET file_count = 0, last_scan = NULL",
    };
    auto connection = db.connection();
    if (!connection) return fail(connection.error());
    return execute_each(**connection, kStatements);
}

Status delete_indexed_data(Database& db) {
    static constexpr std::string_view kStatements[] = {
        "DELETE FROM chunks",           "DELETE FROM files",
        "DELETE FROM folders",          "DELETE FROM search_history",
        "DELETE FROM unreadable_files",
    };
    auto connection = db.connection();
    if (!connection) return fail(connection.error());
    auto transaction = Transaction::begin(**connection);
    if (!transaction) return fail(transaction.error());
    // Returning here skips the commit, so a failure midway does not leave some tables emptied and
    // others full.
    if (auto done = execute_each(**connection, kStatements); !done) return done;
    return transaction->commit();
}

// The three counts are separate statements outside a transaction, so a write from another
// connection in between can make them disagree slightly.
Result<IndexCounts> count_index_rows(Database& db) {
    auto connection = db.connection();
    if (!connection) return fail(connection.error());
    IndexCounts counts;
    const std::pair<std::string_view, std::int64_t*> queries[] = {
        {"SELECT COUNT(*) FROM files", &counts.files},
        {"SELECT COUNT(*) FROM chunks", &counts.chunks},
        {"SELECT COUNT(*) FROM folders", &counts.folders},
    };
    // Each query carries a pointer to the field it fills, so a new count needs a field and one
    // line in the table above.
    for (const auto& [sql, count] : queries) {
        auto value = (*connection)->query_optional(sql, first_integer);
        if (!value) return fail(value.error());
        *count = value->value_or(0);
    }
    return counts;
}

std::optional<std::string> last_indexed_at(Database& db) {
    auto connection = db.connection();
    if (!connection) return std::nullopt;
    auto newest =
        (*connection)
            ->query_optional("SELECT MAX(indexed_at) FROM files WHERE indexed_at IS NOT NULL",
                             [](const Row& row) { return row.optional_text(0); });
    // Catches a failed read or a missing row. MAX over no rows still yields one row holding NULL;
    // that arrives as an empty inner optional, which the last line returns as none.
    if (!newest || !*newest) return std::nullopt;
    return **newest;
}

}  // namespace app_lib::db
