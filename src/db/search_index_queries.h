// What the search index asks of the database: the log of changed files that
// the schema's triggers keep (the newest entry's id is the database's index
// generation), the chunks and rows to build from, and single chunks for the
// texts a search shows. Only the search engine calls these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "db/rows.h"
#include "lib/error.h"

namespace app_lib::db {

struct SearchIndexState {
    std::uint64_t generation = 0;      // the newest log entry's id; 0 before any change
    std::uint64_t pruned_through = 0;  // entries up to here are cut from the log
    std::string identity;              // made with the database; empty when it has none
};

// What changed after a generation, as one read of the database saw it: the
// files of the log's entries from there through `through`, as stored now.
struct SearchIndexChanges {
    SearchIndexState state;
    std::uint64_t through = 0;           // the last log entry these changes cover
    std::vector<std::int64_t> file_ids;  // distinct, ascending
    std::vector<FileRow> files;          // the rows of those still stored
    std::vector<ChunkRow> chunks;        // their chunks, ascending by id
};

Result<SearchIndexState> read_search_index_state(Database& db);
// The changes after `after` of at most `most_files` files: the log's entries
// in order, up to the first of a file past that many (`through` is then
// below the state's generation, and the next step goes on from it).
Result<SearchIndexChanges> read_search_index_changes(Database& db, std::uint64_t after,
                                                     std::size_t most_files);
// One chunk as a read passes it on: its texts are valid while the callback runs.
struct ChunkView {
    std::int64_t id = 0;
    std::int64_t file_id = 0;
    std::int64_t chunk_index = 0;
    std::string_view text;
    std::optional<std::string_view> source_location;
};

// Up to `limit` chunks with ids above `after_id`, ascending by id, each
// handed to `found` (copying nothing).
Status read_chunks_after(Database& db, std::int64_t after_id, std::size_t limit,
                         const std::function<void(const ChunkView&)>& found);
// The chunks of `ids` still stored, each handed to `found` in the order of
// `ids` (on one connection, copying nothing).
Status read_chunks(Database& db, std::span<const std::int64_t> ids,
                   const std::function<void(const ChunkView&)>& found);
// Cuts the log up to `generation`, which a saved index holds.
Status prune_search_index_changes(Database& db, std::uint64_t generation);

}  // namespace app_lib::db
