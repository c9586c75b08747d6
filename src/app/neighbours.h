// What the application shell needs of the search engine: a narrow interface
// that the search subsystem implements and that tests fake.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/rows.h"
#include "indexer/embedder/embedder.h"
#include "indexer/media_models.h"
#include "lib/error.h"

namespace app_lib::app {

struct KeywordIndexStats {
    std::uint64_t documents = 0;
    double average_length = 0.0;
    std::uint64_t distinct_terms = 0;
};

// The search engine's model slots and caches; each call takes the engine's own
// lock only for as long as it says.
class SearchEngineAccess {
  public:
    virtual ~SearchEngineAccess() = default;
    // Queries are embedded with this model from now on; the query cache is emptied.
    virtual void reset_query_embedder(indexer::embedder::EmbedderHandle embedder) = 0;
    virtual void set_image_embedder(std::shared_ptr<indexer::ImageEmbedder> embedder) = 0;
    virtual std::uint64_t cache_generation() = 0;
    // Installs the row snapshot unless the cache generation moved on since `generation`.
    virtual void install_search_snapshot(std::shared_ptr<const std::vector<db::ChunkRow>> chunks,
                                         std::shared_ptr<const std::vector<db::FileRow>> files,
                                         std::uint64_t generation) = 0;
    // Blocking, without the engine's lock: builds the keyword index over the
    // chunks, then installs it under the same generation rule.
    virtual Result<KeywordIndexStats> build_keyword_index(
        std::shared_ptr<const std::vector<db::ChunkRow>> chunks, std::uint64_t generation) = 0;
};

}  // namespace app_lib::app
