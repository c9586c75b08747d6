/*
 * Reads the log of changed files and the stored chunks for the search index, and cuts the log once
 * it is no longer needed. An incremental step calls read_search_index_changes() with the last
 * generation it covered and goes on from the `through` it gets back. That read runs several
 * queries inside one read transaction, so the state, the files and the chunks agree with each
 * other. Pruning uses a write transaction, because the deleted entries and the recorded
 * `pruned_through` must change together.
 */
#include "db/search_index_queries.h"

#include <algorithm>

namespace app_lib::db {
namespace {

constexpr std::string_view kChunkColumns =
    "SELECT id, file_id, chunk_index, text, token_count, created_at, source_location FROM chunks";

// Takes the generation from sqlite_sequence, where SQLite keeps the highest id an AUTOINCREMENT
// table has handed out. Deleting log rows does not lower it, so the generation survives pruning,
// which MAX(id) over the log would not. A missing row in either query is no error and leaves the
// defaults, 0 and an empty identity.
Result<SearchIndexState> state_on(Connection& connection) {
    SearchIndexState state;
    auto generation = connection.query_optional(
        "SELECT seq FROM sqlite_sequence WHERE name = 'search_index_changes'",
        [](const Row& row) { return row.integer(0); });
    if (!generation) return fail(generation.error());
    if (*generation) state.generation = static_cast<std::uint64_t>(**generation);
    auto stored = connection.query_optional(
        "SELECT identity, pruned_through FROM search_index_state",
        [](const Row& row) { return std::pair(row.text(0), row.integer(1)); });
    if (!stored) return fail(stored.error());
    if (*stored) {
        state.identity = (*stored)->first;
        state.pruned_through = static_cast<std::uint64_t>((*stored)->second);
    }
    return state;
}

// A row of "SELECT id, file_id, chunk_index, text, source_location".
ChunkView chunk_view_of(const Row& row) {
    ChunkView chunk{.id = row.integer(0),
                    .file_id = row.integer(1),
                    .chunk_index = row.integer(2),
                    .text = row.text_view(3),
                    .source_location = std::nullopt};
    // text_view() gives an empty view for NULL, so the null check is what keeps "no location"
    // apart from an empty one.
    if (!row.is_null(4)) chunk.source_location = row.text_view(4);
    return chunk;
}

// A deferred transaction, so that several reads see one state of the database.
class ReadTransaction {
  public:
    static Result<ReadTransaction> begin(Connection& connection) {
        if (auto begun = connection.execute_script("BEGIN"); !begun) return fail(begun.error());
        return ReadTransaction(connection);
    }
    // Empties the source, so that only the last holder ends the transaction as it is moved into
    // and out of a Result.
    ReadTransaction(ReadTransaction&& other) noexcept
        : connection_(std::exchange(other.connection_, nullptr)) {}
    ReadTransaction& operator=(ReadTransaction&&) = delete;
    ~ReadTransaction() {
        // Nothing was written, so COMMIT merely ends the read, on early returns too, and its
        // outcome is ignored.
        if (connection_) (void)connection_->execute_script("COMMIT");
    }

  private:
    explicit ReadTransaction(Connection& connection) : connection_(&connection) {}
    Connection* connection_;
};

}  // namespace

Result<SearchIndexState> read_search_index_state(Database& db) {
    auto connection = db.connection();
    if (!connection) return fail(connection.error());
    return state_on(**connection);
}

Result<SearchIndexChanges> read_search_index_changes(Database& db, std::uint64_t after,
                                                     std::size_t most_files) {
    auto connection = db.connection();
    if (!connection) return fail(connection.error());
    // Declared after the connection, so it is destroyed first and the transaction ends before the
    // connection is given up.
    auto transaction = ReadTransaction::begin(**connection);
    if (!transaction) return fail(transaction.error());
    SearchIndexChanges changes;
    auto state = state_on(**connection);
    if (!state) return fail(state.error());
    changes.state = std::move(*state);
    // Assumes everything fits; lowered below only when there are more files than `most_files`.
    changes.through = changes.state.generation;
    const auto since = static_cast<std::int64_t>(after);
    // Each file by its first entry: the entries before the first file past
    // `most_files` are all of the files before it.
    auto firsts = (*connection)
                      ->query_all(
                          "SELECT file_id, MIN(id) AS first FROM search_index_changes WHERE id > "
                          "? GROUP BY file_id ORDER BY first LIMIT ?",
                          [](const Row& row) { return std::pair(row.integer(0), row.integer(1)); },
                          since, static_cast<std::int64_t>(most_files) + 1);
    if (!firsts) return fail(firsts.error());
    // The query asks for one file more than wanted, to learn where to stop. With `after` 10,
    // `most_files` 2 and entries 11:A, 12:B, 13:A, 14:C, the firsts are A 11, B 12 and C 14.
    // `through` becomes 13 and C is left out, so the next step starts after 13 and finds C first.
    if (firsts->size() > most_files) {
        changes.through = static_cast<std::uint64_t>((*firsts)[most_files].second - 1);
        firsts->resize(most_files);
    }
    for (const auto& [file_id, first] : *firsts) changes.file_ids.push_back(file_id);
    // The rows came ordered by first log entry, not by file id.
    std::ranges::sort(changes.file_ids);
    if (changes.file_ids.empty()) return changes;
    const auto through = static_cast<std::int64_t>(changes.through);
    constexpr std::string_view kChanged =
        "(SELECT file_id FROM search_index_changes WHERE id > ? AND id <= ?)";
    // The subquery covers the same range as `file_ids`. A file deleted since has no row here but
    // stays in `file_ids`, which is how a caller can tell that it is gone.
    auto files = (*connection)
                     ->query_all(select_files("WHERE id IN " + std::string(kChanged)),
                                 file_from_row, since, through);
    if (!files) return fail(files.error());
    changes.files = std::move(*files);
    auto chunks = (*connection)
                      ->query_all(std::string(kChunkColumns) + " WHERE file_id IN " +
                                      std::string(kChanged) + " ORDER BY id",
                                  chunk_from_row, since, through);
    if (!chunks) return fail(chunks.error());
    changes.chunks = std::move(*chunks);
    return changes;
}

Status read_chunks_after(Database& db, std::int64_t after_id, std::size_t limit,
                         const std::function<void(const ChunkView&)>& found) {
    auto connection = db.connection();
    if (!connection) return fail(connection.error());
    auto statement =
        (*connection)
            ->prepare(
                "SELECT id, file_id, chunk_index, text, source_location FROM chunks WHERE id > ? "
                "ORDER BY id LIMIT ?");
    if (!statement) return fail(statement.error());
    if (auto bound = statement->bind_all(after_id, static_cast<std::int64_t>(limit)); !bound)
        return bound;
    // Chunks are handed over as they are read, so a later failure does not take back those `found`
    // has already received. Passing the last id received as the next `after_id` continues the
    // walk.
    while (true) {
        auto has_row = statement->step();
        if (!has_row) return fail(has_row.error());
        if (!*has_row) return {};
        found(chunk_view_of(statement->row()));
    }
}

Status read_chunks(Database& db, std::span<const std::int64_t> ids,
                   const std::function<void(const ChunkView&)>& found) {
    if (ids.empty()) return {};
    auto connection = db.connection();
    if (!connection) return fail(connection.error());
    auto statement =
        (*connection)
            ->prepare(
                "SELECT id, file_id, chunk_index, text, source_location FROM chunks WHERE id = ?");
    if (!statement) return fail(statement.error());
    // One lookup per id keeps the order of `ids`. An id that is no longer stored is skipped, and
    // one listed twice is handed over twice.
    for (const std::int64_t id : ids) {
        // SQLite refuses to bind to a statement that has been stepped and not reset.
        statement->reset();
        if (auto bound = statement->bind_all(id); !bound) return bound;
        auto has_row = statement->step();
        if (!has_row) return fail(has_row.error());
        if (*has_row) found(chunk_view_of(statement->row()));
    }
    return {};
}

Status prune_search_index_changes(Database& db, std::uint64_t generation) {
    auto connection = db.connection();
    if (!connection) return fail(connection.error());
    auto transaction = Transaction::begin(**connection);
    if (!transaction) return fail(transaction.error());
    const auto through = static_cast<std::int64_t>(generation);
    // A failure here or in the update returns before the commit, and the transaction's destructor
    // then rolls both back.
    if (auto cut =
            (*connection)->execute("DELETE FROM search_index_changes WHERE id <= ?", through);
        !cut)
        return cut;
    // max() keeps the mark from moving backwards: with 40 recorded, a call for 25 leaves 40.
    if (auto noted =
            (*connection)
                ->execute("UPDATE search_index_state SET pruned_through = max(pruned_through, ?)",
                          through);
        !noted)
        return noted;
    return transaction->commit();
}

}  // namespace app_lib::db
