/*
 * Forwards vector searches to the store's similarity search, with or without a file filter, and
 * query texts to the embedder.
 */
#include "search/vector_search.h"

namespace app_lib::search {

std::vector<VectorHit> search_vectors_in_files(
    const semantic::vector_store::VectorStore& store, std::span<const float> query, std::size_t k,
    const std::unordered_set<std::int64_t>* allowed_files) {
    namespace vs = semantic::vector_store;
    // Null means no filter; an empty set is still a filter and goes to the restricted search.
    if (!allowed_files) return vs::search_similar_vectors(store, query, k, std::nullopt);
    return vs::search_similar_vectors_in_files(store, query, k, *allowed_files);
}

Result<std::vector<float>> embed_query_locked(semantic::TextEmbedder& embedder,
                                              std::string_view text, std::size_t dimension) {
    return embedder.embed_query(text, dimension);
}

}  // namespace app_lib::search
