// Exhaustive cosine-similarity search over a vector store: every entry is
// scored and the best k are returned, best first, equal scores in store order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "semantic/vector_store/vector_store.h"

namespace app_lib::semantic::vector_store {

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

// The same search among the entries of `allowed_files` only (an empty set
// gives nothing).
std::vector<VectorHit> search_similar_vectors_in_files(
    const VectorStore& store, std::span<const float> query, std::size_t k,
    const std::unordered_set<std::int64_t>& allowed_files);

}  // namespace app_lib::semantic::vector_store
