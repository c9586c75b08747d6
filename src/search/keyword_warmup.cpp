/*
 * Hands one immutable copy of the database's chunk rows to the engine and returns the same shared
 * vector to the caller.
 */
#include "search/keyword_warmup.h"

namespace app_lib::search {

Result<std::optional<InstalledRows>> install_cache_rows(SearchEngine& engine, db::Database& db) {
    // Taken before the rows are read, so a change of generation during the reads leaves them
    // labelled with the older number.
    const std::uint64_t generation = engine.cache_generation();
    auto chunks = db.list_all_chunks();
    if (!chunks) return fail(chunks.error());
    auto files = db.list_all_files();
    if (!files) return fail(files.error());
    if (chunks->empty()) return std::nullopt;
    InstalledRows rows{
        .chunks = std::make_shared<const std::vector<db::ChunkRow>>(std::move(*chunks)),
        .file_count = files->size(),
        .generation = generation,
    };
    engine.install_search_snapshot(
        rows.chunks, std::make_shared<const std::vector<db::FileRow>>(std::move(*files)),
        generation);
    return rows;
}

}  // namespace app_lib::search
