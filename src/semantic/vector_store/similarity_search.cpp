#include "semantic/vector_store/similarity_search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <omp.h>

#include "platform/parallel.h"
#include "semantic/vector_store/dot_kernels.h"

namespace app_lib::semantic::vector_store {
namespace {

// Rows scored per kernel call: their scores stay in a small stack buffer.
constexpr std::size_t kBlockRows = 256;
// Rows per unit of work. Each thread takes one contiguous run of units, the
// same run in every search, so a store that fits in cache stays in the caches
// of the cores that read it.
constexpr std::size_t kShareRows = 2048;
// Below this many stored floats a second thread costs more than it saves.
constexpr std::size_t kParallelFloats = std::size_t{1} << 20;
// From this many entries on, a matrix is scanned through its 8-bit copy first.
constexpr std::size_t kCodedScanRows = std::size_t{1} << 14;

struct Candidate {
    float score;
    std::int64_t chunk_id;
    std::size_t index;
};

// A NaN score (from a damaged embedding) ranks below every other score.
float rank_key(float score) {
    return std::isnan(score) ? -std::numeric_limits<float>::infinity() : score;
}

// Higher score first; equal scores in the order their chunks were made. Not by
// row: a removal moves the last rows into the holes.
bool ranks_before(const Candidate& a, const Candidate& b) {
    const float ka = rank_key(a.score), kb = rank_key(b.score);
    return ka > kb || (ka == kb && a.chunk_id < b.chunk_id);
}

// The best `capacity` candidates seen so far, as a heap whose top is the worst
// kept. Each thread's on a cache line of its own.
class alignas(64) TopK {
  public:
    TopK(std::size_t capacity, std::span<const std::int64_t> chunk_ids)
        : capacity_(capacity), chunk_ids_(chunk_ids) {
        heap_.reserve(capacity);
    }

    void offer(float score, std::size_t index) {
        const Candidate candidate{score, chunk_ids_[index], index};
        if (heap_.size() < capacity_) {
            heap_.push_back(candidate);
            std::push_heap(heap_.begin(), heap_.end(), ranks_before);
        } else if (ranks_before(candidate, heap_.front())) {
            std::pop_heap(heap_.begin(), heap_.end(), ranks_before);
            heap_.back() = candidate;
            std::push_heap(heap_.begin(), heap_.end(), ranks_before);
        }
    }

    const std::vector<Candidate>& candidates() const { return heap_; }

  private:
    std::size_t capacity_;
    std::span<const std::int64_t> chunk_ids_;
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

int thread_count(const VectorStore& store) {
    const std::size_t floats = store.size() * std::max<std::size_t>(store.dimension(), 1);
    return floats < kParallelFloats ? 1 : std::max(1, omp_get_max_threads());
}

// Runs `scan(begin, end, state)` over the store's rows on the kernel pool,
// a few pieces per thread, each piece with a state of its own made by `make`;
// returns the states.
template <typename State, typename Make, typename Scan>
std::vector<State> scan_shares(const VectorStore& store, Make&& make, Scan&& scan) {
    const std::size_t n = store.size();
    const int threads = thread_count(store);
    const std::size_t shares = (n + kShareRows - 1) / kShareRows;
    const std::size_t pieces =
        threads == 1 ? 1 : std::min(shares, 4 * static_cast<std::size_t>(threads));
    std::vector<State> states;
    states.reserve(pieces);
    for (std::size_t p = 0; p < pieces; ++p) states.push_back(make());
    platform::parallel_for(pieces, threads, [&](std::size_t piece) {
        for (std::size_t share = shares * piece / pieces; share < shares * (piece + 1) / pieces;
             ++share) {
            const std::size_t begin = share * kShareRows;
            scan(begin, std::min(n, begin + kShareRows), states[piece]);
        }
    });
    return states;
}

// The best `capacity` of the candidates, best first.
std::vector<Candidate> best_of(std::vector<Candidate> merged, std::size_t capacity) {
    const std::size_t kept = std::min(capacity, merged.size());
    std::partial_sort(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(kept),
                      merged.end(), ranks_before);
    merged.resize(kept);
    return merged;
}

// Every entry scored from its full values.
std::vector<Candidate> full_scan(const VectorStore& store, const Query& query,
                                 std::size_t capacity) {
    auto tops = scan_shares<TopK>(
        store, [&] { return TopK(capacity, store.chunk_ids()); },
        [&](std::size_t begin, std::size_t end, TopK& top) {
            scan_range(store, query, begin, end, top);
        });
    std::vector<Candidate> merged;
    for (const TopK& top : tops)
        merged.insert(merged.end(), top.candidates().begin(), top.candidates().end());
    return best_of(std::move(merged), capacity);
}

// ---- The scan through the 8-bit copy. The query is coded the same way, so
// the first pass is a product of small integers, exact. Each entry's cosine
// gets a lower and an upper bound; the k-th best lower bound is a floor that
// the k-th best score reaches, so only entries whose upper bound reaches it
// are scored from their full values, with the same arithmetic as the full
// scan. The result is the full scan's, entry for entry.
//
// With x an entry, c its codes (x ≈ s c, |x − s c| ≤ r) and q the query
// (q ≈ t Q, |q − t Q| ≤ ρ):
//   q·x = s t (Q·c) + s (q − t Q)·c + q·(x − s c),
// and |s c| ≤ |x| + r, so q·x is within ρ (|x| + r) + |q| r of s t (Q·c).

struct CodedQuery {
    explicit CodedQuery(std::span<const float> values) : codes(values.size()) {
        const Coded coded = encode_codes(values.data(), values.size(), codes.data());
        scale = coded.scale;
        residual = coded.residual;
    }
    std::vector<std::int8_t> codes;
    float scale = 0.0f;
    float residual = 0.0f;
};

// One thread's part of the first pass, on a cache line of its own.
struct alignas(64) CodedShare {
    explicit CodedShare(std::size_t capacity) : capacity(capacity) { lowest.reserve(capacity); }

    // The best `capacity` lower bounds, as a min-heap.
    std::size_t capacity;
    std::vector<float> lowest;
    struct Maybe {
        float upper;
        std::size_t index;
    };
    std::vector<Maybe> maybe;

    float floor() const {
        return lowest.size() < capacity ? -std::numeric_limits<float>::infinity() : lowest.front();
    }
    void offer(float lower, float upper, std::size_t index) {
        if (upper >= floor()) maybe.push_back({upper, index});
        if (lowest.size() < capacity) {
            lowest.push_back(lower);
            std::push_heap(lowest.begin(), lowest.end(), std::greater<>());
        } else if (lower > lowest.front()) {
            std::pop_heap(lowest.begin(), lowest.end(), std::greater<>());
            lowest.back() = lower;
            std::push_heap(lowest.begin(), lowest.end(), std::greater<>());
        }
    }
};

void coded_scan_range(const VectorStore& store, const Query& query, const CodedQuery& coded,
                      std::size_t begin, std::size_t end, CodedShare& share) {
    const std::size_t dimension = store.dimension();
    const auto file_ids = store.file_ids();
    const auto norms = store.norms();
    const auto scales = store.code_scales();
    const auto residuals = store.residuals();
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    // Rounding of the full scan's sum in single precision, and of the bounds'
    // own few operations, relative to |query| |entry|.
    const float rounding = 4e-7f * static_cast<float>(dimension + 8);
    const float query_share = coded.residual / query.norm;
    std::array<std::int32_t, kBlockRows> sums;
    for (std::size_t block = begin; block < end; block += kBlockRows) {
        const std::size_t rows = std::min(kBlockRows, end - block);
        dot_code_rows(coded.codes.data(), store.codes() + block * dimension, rows, dimension,
                      sums.data());
        for (std::size_t r = 0; r < rows; ++r) {
            const std::size_t i = block + r;
            if (!query.takes(file_ids[i])) continue;
            if (norms[i] < kZeroNorm) {
                share.offer(0.0f, 0.0f, i);
                continue;
            }
            const float entry_share = residuals[i] / norms[i];
            const float estimate =
                static_cast<float>(sums[r]) * (scales[i] * coded.scale) / (query.norm * norms[i]);
            const float slack = entry_share + query_share * (1.0f + entry_share) +
                                rounding * (1.0f + entry_share) + 1e-6f;
            if (!std::isfinite(estimate) || !std::isfinite(slack)) {
                share.offer(-kInfinity, kInfinity, i);
            } else {
                share.offer(estimate - slack, estimate + slack, i);
            }
        }
    }
}

std::vector<Candidate> coded_scan(const VectorStore& store, const Query& query,
                                  std::size_t capacity) {
    const CodedQuery coded(query.values);
    auto shares = scan_shares<CodedShare>(
        store, [&] { return CodedShare(capacity); },
        [&](std::size_t begin, std::size_t end, CodedShare& share) {
            coded_scan_range(store, query, coded, begin, end, share);
        });
    std::vector<float> lowest;
    for (const CodedShare& share : shares)
        lowest.insert(lowest.end(), share.lowest.begin(), share.lowest.end());
    float floor = -std::numeric_limits<float>::infinity();
    if (lowest.size() >= capacity) {
        std::nth_element(lowest.begin(), lowest.begin() + static_cast<std::ptrdiff_t>(capacity - 1),
                         lowest.end(), std::greater<>());
        floor = lowest[capacity - 1];
    }
    TopK top(capacity, store.chunk_ids());
    const std::size_t dimension = store.dimension();
    const auto norms = store.norms();
    for (const CodedShare& share : shares) {
        for (const CodedShare::Maybe& maybe : share.maybe) {
            if (!(maybe.upper >= floor)) continue;
            float product;
            dot_rows(query.values.data(), store.values() + maybe.index * dimension, 1, dimension,
                     &product);
            top.offer(cosine(product, query.norm, norms[maybe.index]), maybe.index);
        }
    }
    return best_of(top.candidates(), capacity);
}

std::vector<VectorHit> search(const VectorStore& store, std::span<const float> query, std::size_t k,
                              std::optional<std::int64_t> excluded_file,
                              const std::unordered_set<std::int64_t>* allowed_files) {
    if (store.empty() || query.size() != store.dimension() || k == 0) return {};
    const float query_norm = std::sqrt(dot(query.data(), query.data(), query.size()));
    if (query_norm < kZeroNorm) return {};

    const Query q{query, query_norm, excluded_file, allowed_files};
    const std::size_t capacity = std::min(k, store.size());
    const std::vector<Candidate> best = store.is_matrix() && store.size() >= kCodedScanRows
                                            ? coded_scan(store, q, capacity)
                                            : full_scan(store, q, capacity);
    std::vector<VectorHit> hits;
    hits.reserve(best.size());
    const auto file_ids = store.file_ids();
    for (const Candidate& candidate : best) {
        hits.push_back({candidate.chunk_id, file_ids[candidate.index], candidate.score});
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

}  // namespace app_lib::semantic::vector_store
