// Vector search of the semantic and image channels: the nearest stored
// vectors to a query vector by cosine similarity, optionally among the
// entries of some files only, and the guarded embedding of a query text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lib/error.h"
#include "semantic/text_embedder.h"
#include "semantic/vector_store/similarity_search.h"
#include "semantic/vector_store/vector_store.h"

namespace app_lib::search {

using semantic::vector_store::VectorHit;

// At most k hits, best first, equal scores in store order. With
// `allowed_files`, entries of other files are passed over (an empty set gives
// nothing). An empty store, a query of another length than the store's
// dimension or a zero query gives no hits. The caller holds the store's lock.
std::vector<VectorHit> search_vectors_in_files(
    const semantic::vector_store::VectorStore& store, std::span<const float> query, std::size_t k,
    const std::unordered_set<std::int64_t>* allowed_files);

// The query's vector from the text embedder's query lane, which never waits
// for a batch ("Lock error: ..." once an earlier query failed inside).
Result<std::vector<float>> embed_query_locked(semantic::TextEmbedder& embedder,
                                              std::string_view text, std::size_t dimension);

}  // namespace app_lib::search
