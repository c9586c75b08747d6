// Attention over the key/value cache, spread over the kernel pool.
//
// The query heads that share a key/value head are taken together, so that each
// cached key and value row is read once for all of them. When those groups are
// fewer than the threads, the cache is also cut into key ranges: each range
// gives every query a partial softmax (its maximum score, the sum of its
// exponentials and the values weighed by them) and the partials are merged at
// the end, which is exact up to float rounding.
#include "ml/cached_attention.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

#include "ml/kernel_table.h"
#include "ml/simd_math.h"
#include "ml/thread_scratch.h"
#include "platform/parallel.h"

namespace app_lib::ml {
namespace {

constexpr size_t kMaxRows = 16;       // queries of one piece
constexpr size_t kKeyBlock = 16;      // keys scored together
constexpr size_t kMinRangeKeys = 32;  // shortest key range worth a piece of its own

// The queries of one piece, all of one key/value group, against one key range.
struct Rows {
    size_t count = 0;
    const float* q[kMaxRows];
    float* acc[kMaxRows];    // receives Σ exp(score − max) · value
    float* stats[kMaxRows];  // receives max and Σ exp(score − max); null: normalise acc
    size_t keys[kMaxRows];   // keys of the range the query sees

    size_t most_keys(size_t first, size_t n) const {
        return *std::max_element(keys + first, keys + first + n);
    }
};

// Scores (rows × score_stride, scaled) and weighed values of one range; `keys`
// and `values` point at the range's first row of the group.
struct RangeKernel {
    void (*score)(const float* keys, size_t stride, size_t head_dim, float scale, const Rows& rows,
                  float* scores, size_t score_stride);
    void (*weigh)(const float* values, size_t stride, size_t head_dim, Rows& rows,
                  const float* probabilities, size_t score_stride);
};

// out += p · value, eight columns at a time.
QS_AVX2 void add_scaled(float p, const float* value, size_t n, float* out) {
    const __m256 weight = _mm256_set1_ps(p);
    size_t d = 0;
    for (; d + 8 <= n; d += 8) {
        _mm256_storeu_ps(
            out + d, _mm256_fmadd_ps(weight, _mm256_loadu_ps(value + d), _mm256_loadu_ps(out + d)));
    }
    for (; d < n; ++d) out[d] += p * value[d];
}

// Any head size: one dot product per key, one pass over the values per query.
QS_AVX2 void score_any(const float* keys, size_t stride, size_t head_dim, float scale,
                       const Rows& rows, float* scores, size_t score_stride) {
    for (size_t r = 0; r < rows.count; ++r) {
        for (size_t j = 0; j < rows.keys[r]; ++j) {
            scores[r * score_stride + j] =
                simd::dot(rows.q[r], keys + j * stride, head_dim) * scale;
        }
    }
}

QS_AVX2 void weigh_any(const float* values, size_t stride, size_t head_dim, Rows& rows,
                       const float* probabilities, size_t score_stride) {
    for (size_t r = 0; r < rows.count; ++r) {
        std::fill(rows.acc[r], rows.acc[r] + head_dim, 0.0f);
        for (size_t j = 0; j < rows.keys[r]; ++j) {
            add_scaled(probabilities[r * score_stride + j], values + j * stride, head_dim,
                       rows.acc[r]);
        }
    }
}

// Eight vectors to the eight sums of their elements, in order.
QS_AVX2 inline __attribute__((always_inline)) __m256 sum_each(const __m256 (&v)[8]) {
    const __m256 pairs = _mm256_hadd_ps(_mm256_hadd_ps(v[0], v[1]), _mm256_hadd_ps(v[2], v[3]));
    const __m256 more = _mm256_hadd_ps(_mm256_hadd_ps(v[4], v[5]), _mm256_hadd_ps(v[6], v[7]));
    return _mm256_add_ps(_mm256_permute2f128_ps(pairs, more, 0x20),
                         _mm256_permute2f128_ps(pairs, more, 0x31));
}

// Head size a multiple of 8 on AVX2: eight keys per pass, no horizontal sum per
// key; the query is read from memory eight floats at a time, as its 16 vectors
// would fill every register.
QS_AVX2 void score_avx2(const float* keys, size_t stride, size_t head_dim, float scale,
                        const Rows& rows, float* scores, size_t score_stride) {
    constexpr size_t kBlock = 8;
    const size_t longest = rows.most_keys(0, rows.count);
    const __m256 s = _mm256_set1_ps(scale);
    for (size_t j0 = 0; j0 < longest; j0 += kBlock) {
        const float* key[kBlock];
        for (size_t i = 0; i < kBlock; ++i) key[i] = keys + std::min(j0 + i, longest - 1) * stride;
        for (size_t r = 0; r < rows.count; ++r) {
            if (rows.keys[r] <= j0) continue;
            __m256 dots[kBlock];
#pragma GCC unroll 8
            for (auto& dot : dots) dot = _mm256_setzero_ps();
            for (size_t d = 0; d < head_dim; d += 8) {
                const __m256 q = _mm256_loadu_ps(rows.q[r] + d);
#pragma GCC unroll 8
                for (size_t i = 0; i < kBlock; ++i) {
                    dots[i] = _mm256_fmadd_ps(q, _mm256_loadu_ps(key[i] + d), dots[i]);
                }
            }
            _mm256_storeu_ps(scores + r * score_stride + j0, _mm256_mul_ps(sum_each(dots), s));
        }
    }
}

// Head size a multiple of 32 on AVX2: 32 output columns of two queries held in
// registers across a block of keys. The blocks are short enough that their
// values stay in the first-level cache while every query pair and column slab
// passes over them; a pass over the whole range read them from the second-level
// cache, or from memory, once per pair.
QS_AVX2 void weigh_avx2(const float* values, size_t stride, size_t head_dim, Rows& rows,
                        const float* probabilities, size_t score_stride) {
    constexpr size_t kBlockKeys = 16;
    const size_t longest = rows.most_keys(0, rows.count);
    for (size_t k0 = 0; k0 == 0 || k0 < longest; k0 += kBlockKeys) {
        for (size_t r0 = 0; r0 < rows.count; r0 += 2) {
            const size_t n = std::min<size_t>(2, rows.count - r0);
            const size_t keys = rows.most_keys(r0, n);
            if (k0 > 0 && k0 >= keys) continue;
            const size_t k1 = std::min(keys, k0 + kBlockKeys);
            const float* p0 = probabilities + r0 * score_stride;
            const float* p1 = probabilities + (r0 + n - 1) * score_stride;
            float* out0 = rows.acc[r0];
            float* out1 = rows.acc[r0 + n - 1];
            for (size_t d = 0; d < head_dim; d += 32) {
                __m256 acc[2][4];
#pragma GCC unroll 4
                for (size_t c = 0; c < 4; ++c) {
                    acc[0][c] = k0 == 0 ? _mm256_setzero_ps() : _mm256_loadu_ps(out0 + d + 8 * c);
                    acc[1][c] = k0 == 0 ? _mm256_setzero_ps() : _mm256_loadu_ps(out1 + d + 8 * c);
                }
                for (size_t j = k0; j < k1; ++j) {
                    const float* value = values + j * stride + d;
                    const __m256 w0 = _mm256_broadcast_ss(p0 + j), w1 = _mm256_broadcast_ss(p1 + j);
#pragma GCC unroll 4
                    for (size_t c = 0; c < 4; ++c) {
                        const __m256 v = _mm256_loadu_ps(value + 8 * c);
                        acc[0][c] = _mm256_fmadd_ps(w0, v, acc[0][c]);
                        acc[1][c] = _mm256_fmadd_ps(w1, v, acc[1][c]);
                    }
                }
                // A lone last query runs as both rows, with the same sums.
#pragma GCC unroll 4
                for (size_t c = 0; c < 4; ++c) {
                    _mm256_storeu_ps(out0 + d + 8 * c, acc[0][c]);
                    _mm256_storeu_ps(out1 + d + 8 * c, acc[1][c]);
                }
            }
        }
    }
}

// Sixteen vectors to the sixteen sums of their elements. The sums come out with
// their positions transposed as a 4 × 4 matrix (vector 4s + l sums into
// position 4l + s), so callers hand the vectors over in that order.
QS_AVX512 inline __attribute__((always_inline)) __m512 sum_each(const __m512 (&v)[16]) {
    __m512 halves[8], quarters[4], eighths[2];
#pragma GCC unroll 16
    for (size_t i = 0; i < 8; ++i) {
        halves[i] = _mm512_add_ps(_mm512_shuffle_f32x4(v[2 * i], v[2 * i + 1], 0x44),
                                  _mm512_shuffle_f32x4(v[2 * i], v[2 * i + 1], 0xEE));
    }
#pragma GCC unroll 16
    for (size_t i = 0; i < 4; ++i) {
        quarters[i] = _mm512_add_ps(_mm512_shuffle_f32x4(halves[2 * i], halves[2 * i + 1], 0x88),
                                    _mm512_shuffle_f32x4(halves[2 * i], halves[2 * i + 1], 0xDD));
    }
#pragma GCC unroll 16
    for (size_t i = 0; i < 2; ++i) {
        eighths[i] = _mm512_add_ps(_mm512_shuffle_ps(quarters[2 * i], quarters[2 * i + 1], 0x44),
                                   _mm512_shuffle_ps(quarters[2 * i], quarters[2 * i + 1], 0xEE));
    }
    return _mm512_add_ps(_mm512_shuffle_ps(eighths[0], eighths[1], 0x88),
                         _mm512_shuffle_ps(eighths[0], eighths[1], 0xDD));
}

// Head size 16 · C: sixteen keys per pass, each key block reused by every query
// while it is in the first-level cache, no horizontal sum per key.
template <size_t C>
QS_AVX512 void score_wide(const float* keys, size_t stride, size_t, float scale, const Rows& rows,
                          float* scores, size_t score_stride) {
    const size_t longest = rows.most_keys(0, rows.count);
    const __m512 s = _mm512_set1_ps(scale);
    for (size_t j0 = 0; j0 < longest; j0 += kKeyBlock) {
        const float* key[kKeyBlock];
#pragma GCC unroll 16
        for (size_t i = 0; i < kKeyBlock; ++i) {
            // Past the last key the block repeats it; those scores are never read.
            key[i] = keys + std::min(j0 + 4 * (i % 4) + i / 4, longest - 1) * stride;
        }
        for (size_t r = 0; r < rows.count; ++r) {
            if (rows.keys[r] <= j0) continue;
            __m512 q[C];
#pragma GCC unroll 16
            for (size_t c = 0; c < C; ++c) q[c] = _mm512_loadu_ps(rows.q[r] + 16 * c);
            __m512 dots[kKeyBlock];
#pragma GCC unroll 16
            for (size_t i = 0; i < kKeyBlock; ++i) {
                dots[i] = _mm512_mul_ps(q[0], _mm512_loadu_ps(key[i]));
#pragma GCC unroll 16
                for (size_t c = 1; c < C; ++c) {
                    dots[i] = _mm512_fmadd_ps(q[c], _mm512_loadu_ps(key[i] + 16 * c), dots[i]);
                }
            }
            _mm512_storeu_ps(scores + r * score_stride + j0, _mm512_mul_ps(sum_each(dots), s));
        }
    }
}

// Head size 16 · C: the outputs of B queries stay in registers across the keys,
// each value row loaded once for the B of them.
template <size_t C>
QS_AVX512 void weigh_wide(const float* values, size_t stride, size_t, Rows& rows,
                          const float* probabilities, size_t score_stride) {
    constexpr size_t B = 16 / C;  // B · C accumulators and C value vectors fit the 32 registers
    for (size_t r0 = 0; r0 < rows.count; r0 += B) {
        const size_t n = std::min(B, rows.count - r0);
        const size_t keys = rows.most_keys(r0, n);
        const float* p[B];
#pragma GCC unroll 16
        for (size_t b = 0; b < B; ++b)
            p[b] = probabilities + (r0 + std::min(b, n - 1)) * score_stride;
        __m512 acc[B][C];
#pragma GCC unroll 16
        for (auto& row : acc) {
#pragma GCC unroll 16
            for (auto& v : row) v = _mm512_setzero_ps();
        }
        for (size_t j = 0; j < keys; ++j) {
            __m512 v[C];
#pragma GCC unroll 16
            for (size_t c = 0; c < C; ++c) v[c] = _mm512_loadu_ps(values + j * stride + 16 * c);
#pragma GCC unroll 16
            for (size_t b = 0; b < B; ++b) {
                const __m512 weight = _mm512_set1_ps(p[b][j]);
#pragma GCC unroll 16
                for (size_t c = 0; c < C; ++c) acc[b][c] = _mm512_fmadd_ps(weight, v[c], acc[b][c]);
            }
        }
#pragma GCC unroll 16
        for (size_t b = 0; b < n; ++b) {
#pragma GCC unroll 16
            for (size_t c = 0; c < C; ++c) _mm512_storeu_ps(rows.acc[r0 + b] + 16 * c, acc[b][c]);
        }
    }
}

RangeKernel range_kernel_avx2(size_t head_dim) {
    if (head_dim % 32 == 0) return {score_avx2, weigh_avx2};
    return {score_any, weigh_any};
}

RangeKernel range_kernel_avx512(size_t head_dim) {
    if (head_dim == 64) return {score_wide<4>, weigh_wide<4>};
    if (head_dim == 128) return {score_wide<8>, weigh_wide<8>};
    return range_kernel_avx2(head_dim);
}

struct CachedAttentionKernels {
    bool vectorised;  // else every call takes the reference
    RangeKernel (*range)(size_t head_dim);
};

CachedAttentionKernels choose_cached_attention_kernels(const CpuFeatures& features) {
    return {.vectorised = features.avx2(),
            .range = features.avx512() ? range_kernel_avx512 : range_kernel_avx2};
}

const CachedAttentionKernels& cached_attention_kernels() {
    static const KernelTable<CachedAttentionKernels> table(choose_cached_attention_kernels);
    return *table;
}

// Scores of one query to exp(score − max), zero up to `padded`; the maximum and
// the sum of the exponentials go to max and sum (−∞ and 0 when it sees no key).
QS_AVX2 void exponentiate(float* scores, size_t keys, size_t padded, float& max, float& sum) {
    max = -std::numeric_limits<float>::infinity();
    sum = 0.0f;
    std::fill(scores + keys, scores + padded, 0.0f);
    if (keys == 0) return;
    max = simd::max_of(scores, keys);
    sum = simd::exp_shifted(scores, keys, max);
}

// How a call is cut: query rows r = t · group + head-in-group of each key/value
// group into chunks of at most kMaxRows, and the keys into `ranges` ranges.
struct Plan {
    const AttentionArgs& a;
    RangeKernel kernel;
    size_t group, rows, chunk, chunks, ranges, range_keys;
    size_t groups_per_piece;  // consecutive key/value groups, each key row read whole
    float* partials;          // per (query, head, range): head_dim weighed values
    float* stats;             // per (query, head, range): max, sum

    size_t pieces() const { return a.kv_heads / groups_per_piece * chunks * ranges; }

    size_t visible_keys(size_t t) const {
        return a.causal ? std::min(a.kv_len, a.kv_len - a.q_len + t + 1) : a.kv_len;
    }

    size_t slot(size_t t, size_t h, size_t range) const {
        return (t * a.heads + h) * ranges + range;
    }
};

Plan make_plan(const AttentionArgs& a, int threads, RangeKernel kernel) {
    Plan plan{a, kernel, a.heads / a.kv_heads, 0, 0, 0, 1, a.kv_len, 1, nullptr, nullptr};
    plan.rows = plan.group * a.q_len;
    plan.chunks = (plan.rows + kMaxRows - 1) / kMaxRows;
    plan.chunk = (plan.rows + plan.chunks - 1) / plan.chunks;
    // Two pieces per thread, so that the causal rows' uneven work evens out.
    const auto team = static_cast<size_t>(threads);
    if (a.kv_heads * plan.chunks < 2 * team) {
        // Too few groups of queries: the keys are cut into ranges, each read by
        // one piece for every group, so that a piece reads its rows whole (a
        // range of one group would read a slice of each row, from memory). The
        // ranges' work is even: one piece per thread.
        plan.groups_per_piece = a.kv_heads;
        plan.ranges = std::clamp<size_t>((team + plan.chunks - 1) / plan.chunks, 1,
                                         std::max<size_t>(1, a.kv_len / kMinRangeKeys));
    }
    const size_t per_range = (a.kv_len + plan.ranges - 1) / plan.ranges;
    plan.range_keys = (per_range + kKeyBlock - 1) / kKeyBlock * kKeyBlock;
    plan.ranges = (a.kv_len + plan.range_keys - 1) / plan.range_keys;
    return plan;
}

float* scratch(size_t count) {
    thread_local ThreadScratch<std::vector<float>> buffer;  // grows to the longest range seen
    if (buffer->size() < count) buffer->resize(count);
    return buffer->data();
}

// Key/value group g's queries of chunk `chunk` against range `range`.
QS_AVX2 void attend(const Plan& plan, size_t g, size_t chunk, size_t range) {
    const AttentionArgs& a = plan.a;
    const size_t begin = range * plan.range_keys;
    const size_t end = std::min(a.kv_len, begin + plan.range_keys);

    Rows rows;
    const size_t first = chunk * plan.chunk;
    rows.count = std::min(plan.chunk, plan.rows - first);
    for (size_t i = 0; i < rows.count; ++i) {
        const size_t t = (first + i) / plan.group, h = g * plan.group + (first + i) % plan.group;
        rows.q[i] = a.q + t * a.q_stride + h * a.head_dim;
        if (plan.ranges == 1) {
            rows.acc[i] = a.out + t * a.out_stride + h * a.head_dim;
            rows.stats[i] = nullptr;
        } else {
            rows.acc[i] = plan.partials + plan.slot(t, h, range) * a.head_dim;
            rows.stats[i] = plan.stats + 2 * plan.slot(t, h, range);
        }
        rows.keys[i] = std::clamp(plan.visible_keys(t), begin, end) - begin;
    }

    const size_t padded = plan.range_keys;
    float* scores = scratch(rows.count * padded);
    const float* keys = a.k + begin * a.kv_stride + g * a.head_dim;
    const float* values = a.v + begin * a.kv_stride + g * a.head_dim;
    plan.kernel.score(keys, a.kv_stride, a.head_dim, a.scale, rows, scores, padded);
    float max[kMaxRows], sum[kMaxRows];
    for (size_t r = 0; r < rows.count; ++r) {
        exponentiate(scores + r * padded, rows.keys[r], padded, max[r], sum[r]);
    }
    plan.kernel.weigh(values, a.kv_stride, a.head_dim, rows, scores, padded);

    for (size_t r = 0; r < rows.count; ++r) {
        if (rows.stats[r] != nullptr) {
            rows.stats[r][0] = max[r];
            rows.stats[r][1] = sum[r];
        } else {
            const float inverse = sum[r] > 0 ? 1.0f / sum[r] : 0.0f;
            for (size_t d = 0; d < a.head_dim; ++d) rows.acc[r][d] *= inverse;
        }
    }
}

void run_piece(const Plan& plan, size_t piece) {
    const size_t range = piece % plan.ranges;
    const size_t chunk = piece / plan.ranges % plan.chunks;
    const size_t first = piece / plan.ranges / plan.chunks * plan.groups_per_piece;
    for (size_t g = first; g < first + plan.groups_per_piece; ++g) attend(plan, g, chunk, range);
}

// out = Σ over ranges of exp(max − overall max) · weighed values, over the same
// sum of the ranges' exponentials, for the heads first .. last − 1 of the
// queries in order (query t's head h is t · heads + h): the ranges' weights
// exponentiated together, each eight output columns summed over the ranges in
// a register.
QS_AVX2 void merge_ranges(const Plan& plan, size_t first, size_t last) {
    const AttentionArgs& a = plan.a;
    thread_local ThreadScratch<std::vector<float>> range_weights;  // grown to the most ranges
    std::vector<float>& weights = *range_weights;                  // per range
    if (weights.size() < plan.ranges) weights.resize(plan.ranges);
    const size_t columns = a.head_dim / 8 * 8;
    for (size_t head = first; head < last; ++head) {
        const size_t t = head / a.heads, h = head % a.heads;
        const float* stats = plan.stats + 2 * plan.slot(t, h, 0);
        const float* partials = plan.partials + plan.slot(t, h, 0) * a.head_dim;
        float max = -std::numeric_limits<float>::infinity();
        for (size_t r = 0; r < plan.ranges; ++r) {
            weights[r] = stats[2 * r];
            if (stats[2 * r + 1] > 0) max = std::max(max, stats[2 * r]);
        }
        simd::exp_shifted(weights.data(), plan.ranges, max);
        float sum = 0.0f;
        for (size_t r = 0; r < plan.ranges; ++r) {
            if (!(stats[2 * r + 1] > 0)) weights[r] = 0.0f;  // a range that saw no key
            sum += weights[r] * stats[2 * r + 1];
        }
        const float inverse = sum > 0 ? 1.0f / sum : 0.0f;
        float* out = a.out + t * a.out_stride + h * a.head_dim;
        for (size_t d = 0; d < columns; d += 8) {
            __m256 acc = _mm256_setzero_ps();
            for (size_t r = 0; r < plan.ranges; ++r) {
                acc = _mm256_fmadd_ps(_mm256_set1_ps(weights[r]),
                                      _mm256_loadu_ps(partials + r * a.head_dim + d), acc);
            }
            _mm256_storeu_ps(out + d, _mm256_mul_ps(acc, _mm256_set1_ps(inverse)));
        }
        for (size_t d = columns; d < a.head_dim; ++d) {
            float acc = 0.0f;
            for (size_t r = 0; r < plan.ranges; ++r)
                acc += weights[r] * partials[r * a.head_dim + d];
            out[d] = acc * inverse;
        }
    }
}

}  // namespace

bool cached_attention_is_vectorised(size_t head_dim) {
    return cached_attention_kernels().range(head_dim).score != score_any;
}

void cached_attention(const AttentionArgs& a) {
    const CachedAttentionKernels& kernels = cached_attention_kernels();
    if (!kernels.vectorised || a.q_len == 0 || a.kv_len == 0) return reference::attention(a);
    // A call is a few microseconds of work, so it pays for a thread of the pool
    // with far less than a product does.
    const int threads = platform::threads_for(8 * a.heads * a.q_len * a.kv_len * a.head_dim);
    Plan plan = make_plan(a, threads, kernels.range(a.head_dim));
    if (plan.ranges == 1) {
        platform::parallel_for(plan.pieces(), threads,
                               [&](size_t piece) { run_piece(plan, piece); });
        return;
    }
    thread_local ThreadScratch<std::vector<float>> range_partials;  // grows to the largest call
    std::vector<float>& partials = *range_partials;
    const size_t slots = a.q_len * a.heads * plan.ranges;
    partials.resize(std::max(partials.size(), slots * (a.head_dim + 2)));
    plan.partials = partials.data();
    plan.stats = partials.data() + slots * a.head_dim;
    // The ranges are merged in the same call, each merge piece taking a share
    // of the heads, so that the threads share the reading of the partials the
    // others wrote. Every piece first runs ranges that no thread has taken
    // yet, and only then waits for the ranges still running: a piece that
    // waited for ranges held in another thread's share would spin for as long
    // as the system kept that thread from starting, and a call run on its
    // caller alone would never end.
    const size_t ranged = plan.pieces(), heads = a.q_len * a.heads;
    alignas(64) std::atomic<size_t> next_range{0};
    alignas(64) std::atomic<size_t> ranges_done{0};  // its own line: the merges spin on it
    platform::parallel_for(ranged, threads, [&](size_t merge) {
        for (size_t range; (range = next_range.fetch_add(1, std::memory_order_relaxed)) < ranged;) {
            run_piece(plan, range);
            ranges_done.fetch_add(1, std::memory_order_release);
        }
        while (ranges_done.load(std::memory_order_acquire) < ranged) _mm_pause();
        merge_ranges(plan, heads * merge / ranged, heads * (merge + 1) / ranged);
    });
}

}  // namespace app_lib::ml
