// The first fill of a search engine's cache at start-up: every chunk and file
// row installed as the engine's snapshot, so that searches can run at once,
// before its caller builds the keyword index over those chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "db/database.h"
#include "search/search_engine.h"

namespace app_lib::search {

// What was installed, for the index build that follows.
struct InstalledRows {
    std::shared_ptr<const std::vector<db::ChunkRow>> chunks;
    std::size_t file_count = 0;
    std::uint64_t generation = 0;
};

// Nothing, and nothing installed, when the database holds no chunk.
Result<std::optional<InstalledRows>> install_cache_rows(SearchEngine& engine, db::Database& db);

}  // namespace app_lib::search
