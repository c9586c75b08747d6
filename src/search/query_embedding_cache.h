// The embeddings of the 200 most recently used query texts, so that a repeated
// query does not run the text embedder again. Texts are compared byte for
// byte. Installing another embedder empties the cache, so that vectors of two
// models are never mixed. Not synchronised: it lives in the search engine,
// under the engine's lock.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "semantic/text_embedder.h"

namespace app_lib::search {

class QueryEmbeddingCache {
  public:
    static constexpr std::size_t kCapacity = 200;

    // `dimension`: the length of the vectors the text store holds.
    explicit QueryEmbeddingCache(std::size_t dimension);

    // The text's embedding from the cache, else from the embedder (and then
    // cached); nothing without an embedder or when embedding fails.
    std::optional<std::vector<float>> get_query_embedding(std::string_view text);

    // Empties the cache and installs `embedder`.
    void reset_query_embedder(std::shared_ptr<semantic::TextEmbedder> embedder);

    bool has_embedder() const { return embedder_ != nullptr; }
    std::size_t size() const { return query_cache_.size(); }

  private:
    void touch(std::string_view text);
    void store(std::string_view text, const std::vector<float>& embedding);

    std::size_t dimension_;
    std::vector<std::string> query_order_;  // least recently used first
    std::unordered_map<std::string, std::vector<float>> query_cache_;
    std::shared_ptr<semantic::TextEmbedder> embedder_;
};

}  // namespace app_lib::search
