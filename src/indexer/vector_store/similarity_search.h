// Exhaustive cosine-similarity search over a vector store: every entry is
// scored and the best k are returned, best first, equal scores in store order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "indexer/vector_store/vector_store.h"

namespace app_lib::indexer::vector_store {

struct VectorHit {
    std::int64_t chunk_id = 0;
    std::int64_t file_id = 0;
    float score = 0.0f;  // cosine similarity; 0 for an entry of (near) zero norm

    friend bool operator==(const VectorHit&, const VectorHit&) = default;
};

// Norms below this count as zero, for the query and for each entry.
inline constexpr float kZeroNorm = 1e-10f;

// Never fails: an empty store, a query whose length is not the store's
// dimension or a zero query gives no hits. Entries of `excluded_file` are left
// out. The caller holds the store's lock.
std::vector<VectorHit> search_similar_vectors(const VectorStore& store,
                                              std::span<const float> query, std::size_t k,
                                              std::optional<std::int64_t> excluded_file);

}  // namespace app_lib::indexer::vector_store
