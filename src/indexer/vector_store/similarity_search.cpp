#include "indexer/vector_store/similarity_search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <omp.h>

#include "indexer/vector_store/dot_kernels.h"

namespace app_lib::indexer::vector_store {
namespace {

// Rows scored per kernel call: their scores stay in a small stack buffer.
constexpr std::size_t kBlockRows = 256;
// Rows per unit of work. Each thread takes one contiguous run of units, the
// same run in every search, so a store that fits in cache stays in the caches
// of the cores that read it.
constexpr std::size_t kShareRows = 2048;
// Below this many stored floats a second thread costs more than it saves.
constexpr std::size_t kParallelFloats = std::size_t{1} << 20;

struct Candidate {
    float score;
    std::size_t index;
};

// A NaN score (from a damaged embedding) ranks below every other score.
float rank_key(float score) {
    return std::isnan(score) ? -std::numeric_limits<float>::infinity() : score;
}

// Higher score first; equal scores keep store order.
bool ranks_before(const Candidate& a, const Candidate& b) {
    const float ka = rank_key(a.score), kb = rank_key(b.score);
    return ka > kb || (ka == kb && a.index < b.index);
}

// The best `capacity` candidates seen so far, as a heap whose top is the worst kept.
class TopK {
  public:
    explicit TopK(std::size_t capacity) : capacity_(capacity) { heap_.reserve(capacity); }

    void offer(float score, std::size_t index) {
        if (heap_.size() < capacity_) {
            heap_.push_back({score, index});
            std::push_heap(heap_.begin(), heap_.end(), ranks_before);
        } else if (ranks_before({score, index}, heap_.front())) {
            std::pop_heap(heap_.begin(), heap_.end(), ranks_before);
            heap_.back() = {score, index};
            std::push_heap(heap_.begin(), heap_.end(), ranks_before);
        }
    }

    const std::vector<Candidate>& candidates() const { return heap_; }

  private:
    std::size_t capacity_;
    std::vector<Candidate> heap_;
};

struct Query {
    std::span<const float> values;
    float norm;
    std::optional<std::int64_t> excluded_file;
    const std::unordered_set<std::int64_t>* allowed_files = nullptr;  // none: every file

    bool takes(std::int64_t file_id) const {
        if (excluded_file && file_id == *excluded_file) return false;
        return !allowed_files || allowed_files->contains(file_id);
    }
};

float cosine(float dot_product, float query_norm, float entry_norm) {
    return entry_norm < kZeroNorm ? 0.0f : dot_product / (query_norm * entry_norm);
}

// Scores entries [begin, end) into `top`.
void scan_range(const VectorStore& store, const Query& query, std::size_t begin, std::size_t end,
                TopK& top) {
    const auto file_ids = store.file_ids();
    const auto norms = store.norms();
    std::array<float, kBlockRows> dots;
    for (std::size_t block = begin; block < end; block += kBlockRows) {
        const std::size_t rows = std::min(kBlockRows, end - block);
        if (store.is_matrix()) {
            dot_rows(query.values.data(), store.values() + block * store.dimension(), rows,
                     store.dimension(), dots.data());
        } else {
            for (std::size_t r = 0; r < rows; ++r) {
                const std::size_t i = block + r;
                dots[r] = dot(query.values.data(), store.values() + store.offset(i),
                              std::min(store.length(i), query.values.size()));
            }
        }
        for (std::size_t r = 0; r < rows; ++r) {
            const std::size_t i = block + r;
            if (!query.takes(file_ids[i])) continue;
            top.offer(cosine(dots[r], query.norm, norms[i]), i);
        }
    }
}

std::vector<VectorHit> search(const VectorStore& store, std::span<const float> query, std::size_t k,
                              std::optional<std::int64_t> excluded_file,
                              const std::unordered_set<std::int64_t>* allowed_files) {
    if (store.empty() || query.size() != store.dimension() || k == 0) return {};
    const float query_norm = std::sqrt(dot(query.data(), query.data(), query.size()));
    if (query_norm < kZeroNorm) return {};

    const Query q{query, query_norm, excluded_file, allowed_files};
    const std::size_t n = store.size();
    const std::size_t capacity = std::min(k, n);
    const std::size_t floats = n * std::max<std::size_t>(store.dimension(), 1);
    const int threads = floats < kParallelFloats ? 1 : std::max(1, omp_get_max_threads());

    // Each thread keeps its own best k over the shares it takes; the merge
    // then picks the best k of those.
    const std::size_t shares = (n + kShareRows - 1) / kShareRows;
    std::vector<Candidate> merged;
    merged.reserve(capacity * static_cast<std::size_t>(threads));
#pragma omp parallel num_threads(threads)
    {
        TopK top(capacity);
#pragma omp for schedule(static) nowait
        for (std::size_t share = 0; share < shares; ++share) {
            const std::size_t begin = share * kShareRows;
            scan_range(store, q, begin, std::min(n, begin + kShareRows), top);
        }
#pragma omp critical
        merged.insert(merged.end(), top.candidates().begin(), top.candidates().end());
    }

    const std::size_t kept = std::min(capacity, merged.size());
    std::partial_sort(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(kept),
                      merged.end(), ranks_before);
    merged.resize(kept);

    std::vector<VectorHit> hits;
    hits.reserve(kept);
    const auto chunk_ids = store.chunk_ids();
    const auto file_ids = store.file_ids();
    for (const Candidate& candidate : merged) {
        hits.push_back({chunk_ids[candidate.index], file_ids[candidate.index], candidate.score});
    }
    return hits;
}

}  // namespace

std::vector<VectorHit> search_similar_vectors(const VectorStore& store,
                                              std::span<const float> query, std::size_t k,
                                              std::optional<std::int64_t> excluded_file) {
    return search(store, query, k, excluded_file, nullptr);
}

std::vector<VectorHit> search_similar_vectors_in_files(
    const VectorStore& store, std::span<const float> query, std::size_t k,
    const std::unordered_set<std::int64_t>& allowed_files) {
    return search(store, query, k, std::nullopt, &allowed_files);
}

}  // namespace app_lib::indexer::vector_store
