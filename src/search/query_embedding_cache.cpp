/*
 * Keeps embeddings in a map and the same texts in a list ordered by use, whose front is the next
 * to go. Both containers must hold the same keys, so store and reset_query_embedder change them
 * together. A lookup that misses runs the embedder and stores the result; a failure is not stored,
 * so the next call tries again.
 */
#include "search/query_embedding_cache.h"

#include <algorithm>

#include "lib/log.h"
#include "lib/utf8.h"
#include "search/vector_search.h"

namespace app_lib::search {
namespace {
constexpr std::string_view kLogTarget = "app_lib::search";
constexpr std::size_t kLoggedQueryBytes = 30;
}  // namespace

QueryEmbeddingCache::QueryEmbeddingCache(std::size_t dimension) : dimension_(dimension) {
    query_order_.reserve(kCapacity);
    query_cache_.reserve(kCapacity);
}

std::optional<std::vector<float>> QueryEmbeddingCache::get_query_embedding(std::string_view text) {
    const auto cached = query_cache_.find(std::string(text));
    if (cached != query_cache_.end()) {
        // Changes only the order list, so the iterator into the map stays valid.
        touch(text);
        log::debug(kLogTarget, fmt::format("Query embedding cache hit: {}",
                                           utf8::truncate(text, kLoggedQueryBytes)));
        return cached->second;
    }
    if (!embedder_) return std::nullopt;
    auto embedding = embed_query_locked(*embedder_, text, dimension_);
    if (!embedding) {
        log::warn(kLogTarget,
                  fmt::format("Failed to embed query: {}", embedding.error().message()));
        return std::nullopt;
    }
    store(text, *embedding);
    return std::move(*embedding);
}

void QueryEmbeddingCache::reset_query_embedder(std::shared_ptr<semantic::TextEmbedder> embedder) {
    query_order_.clear();
    query_cache_.clear();
    embedder_ = std::move(embedder);
}

void QueryEmbeddingCache::touch(std::string_view text) {
    // A linear search, bounded by the 200 entries the list can hold.
    const auto it = std::find(query_order_.begin(), query_order_.end(), text);
    if (it != query_order_.end()) query_order_.erase(it);
    query_order_.emplace_back(text);
}

void QueryEmbeddingCache::store(std::string_view text, const std::vector<float>& embedding) {
    if (query_cache_.contains(std::string(text))) {
        touch(text);
        return;
    }
    if (query_order_.size() >= kCapacity) {
        // The map entry goes first, because its key is read from the front of the list.
        query_cache_.erase(query_order_.front());
        query_order_.erase(query_order_.begin());
    }
    query_order_.emplace_back(text);
    query_cache_.emplace(std::string(text), embedding);
}

}  // namespace app_lib::search
