#include "search/vector_search.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "indexer/vector_store/dot_kernels.h"

namespace app_lib::search {
namespace {

namespace vs = indexer::vector_store;

// Stores below this many floats are scanned on one thread.
constexpr std::size_t kParallelFloats = std::size_t{1} << 20;

struct Scored {
    float score;
    std::size_t index;
};

// A NaN score (from a damaged embedding) ranks below every other score.
float rank_key(float score) {
    return std::isnan(score) ? -std::numeric_limits<float>::infinity() : score;
}

bool ranks_before(const Scored& a, const Scored& b) {
    const float ka = rank_key(a.score), kb = rank_key(b.score);
    return ka > kb || (ka == kb && a.index < b.index);
}

}  // namespace

std::vector<VectorHit> search_vectors_in_files(
    const vs::VectorStore& store, std::span<const float> query, std::size_t k,
    const std::unordered_set<std::int64_t>* allowed_files) {
    if (store.empty() || query.size() != store.dimension()) return {};
    const float query_norm = std::sqrt(vs::dot(query.data(), query.data(), query.size()));
    if (query_norm < vs::kZeroNorm) return {};

    const std::size_t n = store.size();
    const auto file_ids = store.file_ids();
    const auto norms = store.norms();
    std::vector<float> scores(n);
    std::vector<char> taken(n);
    const bool parallel = n * store.dimension() >= kParallelFloats;
#pragma omp parallel for schedule(static) if (parallel)
    for (std::size_t i = 0; i < n; ++i) {
        taken[i] = !allowed_files || allowed_files->contains(file_ids[i]);
        if (!taken[i]) continue;
        const float dot = vs::dot(query.data(), store.values() + store.offset(i),
                                  std::min(store.length(i), query.size()));
        scores[i] = norms[i] < vs::kZeroNorm ? 0.0f : dot / (query_norm * norms[i]);
    }

    std::vector<Scored> hits;
    for (std::size_t i = 0; i < n; ++i) {
        if (taken[i]) hits.push_back({scores[i], i});
    }
    const std::size_t kept = std::min(k, hits.size());
    std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(kept), hits.end(),
                      ranks_before);
    hits.resize(kept);

    std::vector<VectorHit> out;
    out.reserve(kept);
    for (const Scored& hit : hits) {
        out.push_back({store.chunk_ids()[hit.index], file_ids[hit.index], hit.score});
    }
    return out;
}

Result<std::vector<float>> embed_query_locked(indexer::TextEmbedder& embedder,
                                              std::string_view text, std::size_t dimension) {
    const std::string texts[] = {std::string(text)};
    auto vectors = embedder.embed_texts(texts, dimension);
    if (!vectors) return fail(vectors.error());
    if (vectors->empty()) return fail("No embedding generated");
    return std::move(vectors->front());
}

}  // namespace app_lib::search
