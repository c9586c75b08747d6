// Scaled dot-product attention: the scalar reference, and the AVX2 version that
// works one (batch row, head) at a time with that head's keys transposed, so the
// scores of eight keys come from one run of fused multiply-adds. Packed
// sequences (the encoders') also have AVX2 and AVX-512 versions that take six
// or eight queries at a time, so that each key and value row loaded serves them
// all, and run on the kernel pool with the encoders' products. One sequence without key
// mask goes to the key/value cache's kernel where it is vectorised for the head
// size (cached_attention.h).
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "ml/attention_bf16.h"
#include "ml/cached_attention.h"
#include "ml/kernel_table.h"
#include "ml/kernels.h"
#include "ml/simd_math.h"
#include "ml/thread_scratch.h"
#include "platform/parallel.h"

namespace app_lib::ml {
namespace {

constexpr float kMaskedBias = std::numeric_limits<float>::lowest();

size_t visible_keys(const AttentionArgs& a, size_t t) {
    return a.causal ? std::min(a.kv_len, a.kv_len - a.q_len + t + 1) : a.kv_len;
}

float key_bias(const AttentionArgs& a, size_t b, size_t j) {
    return a.key_mask != nullptr && a.key_mask[b * a.kv_len + j] == 0 ? kMaskedBias : 0.0f;
}

size_t kv_head_of(const AttentionArgs& a, size_t h) {
    return h / (a.heads / a.kv_heads);
}

// Working rows of the calling thread (transposed keys, scores, gathered values),
// kept from call to call so that a pass allocates them once per thread.
enum class Scratch { Keys, Scores, Values };

float* working_rows(Scratch which, size_t count) {
    thread_local ThreadScratch<std::array<std::vector<float>, 3>> rows;
    std::vector<float>& buffer = (*rows)[static_cast<size_t>(which)];
    if (buffer.size() < count) buffer.resize(count);
    return buffer.data();
}

size_t sequence_length(std::span<const size_t> starts, size_t s) {
    return starts[s + 1] - starts[s];
}

// Packed sequence s as a batch of one: its keys and values, and its queries or
// its first query alone.
AttentionArgs sequence_args(const AttentionArgs& layout, std::span<const size_t> starts, size_t s) {
    const size_t first = starts[s];
    const size_t query = layout.first_queries_only ? s : first;
    AttentionArgs a = layout;
    a.q += query * a.q_stride;
    a.k += first * a.kv_stride;
    a.v += first * a.kv_stride;
    a.out += query * a.out_stride;
    if (a.value_means != nullptr) a.value_means += s * a.out_stride;
    a.batch = 1;
    a.kv_len = sequence_length(starts, s);
    a.q_len = layout.first_queries_only ? 1 : a.kv_len;
    a.key_mask = nullptr;
    a.causal = false;
    return a;
}

// What subtract_value_mean reads and writes for one head of sequence s: the
// values it attends to, its mean (row s of value_means) and its outputs.
struct HeadMean {
    const float* values;
    size_t keys, stride;
    float* mean;
    float* out;
    size_t queries, out_stride, width;
};

// Of one sequence's arguments (sequence_args).
HeadMean head_mean(const AttentionArgs& a, size_t head) {
    const size_t d0 = head * a.head_dim;
    return {a.v + kv_head_of(a, head) * a.head_dim,
            a.kv_len,
            a.kv_stride,
            a.value_means + d0,
            a.out + d0,
            a.kv_len == 0 ? 0 : a.q_len,
            a.out_stride,
            a.head_dim};
}

// The head's outputs less the mean of its values, which goes to its row of
// value_means; zeros for an empty sequence.
void subtract_value_mean(const HeadMean& h) {
    std::fill(h.mean, h.mean + h.width, 0.0f);
    for (size_t j = 0; j < h.keys; ++j) {
        for (size_t d = 0; d < h.width; ++d) h.mean[d] += h.values[j * h.stride + d];
    }
    if (h.keys == 0) return;
    for (size_t d = 0; d < h.width; ++d) h.mean[d] /= static_cast<float>(h.keys);
    for (size_t t = 0; t < h.queries; ++t) {
        for (size_t d = 0; d < h.width; ++d) h.out[t * h.out_stride + d] -= h.mean[d];
    }
}

}  // namespace

void reference::attention(const AttentionArgs& a) {
    std::vector<float> scores(a.kv_len);
    for (size_t b = 0; b < a.batch; ++b) {
        for (size_t h = 0; h < a.heads; ++h) {
            const size_t g = kv_head_of(a, h);
            for (size_t t = 0; t < a.q_len; ++t) {
                const float* q = a.q + (b * a.q_len + t) * a.q_stride + h * a.head_dim;
                const size_t keys = visible_keys(a, t);
                for (size_t j = 0; j < keys; ++j) {
                    const float* k = a.k + (b * a.kv_len + j) * a.kv_stride + g * a.head_dim;
                    float dot = 0;
                    for (size_t d = 0; d < a.head_dim; ++d) dot += q[d] * k[d];
                    scores[j] = dot * a.scale + key_bias(a, b, j);
                }
                reference::softmax_rows(scores.data(), 1, keys);
                float* out = a.out + (b * a.q_len + t) * a.out_stride + h * a.head_dim;
                std::fill(out, out + a.head_dim, 0.0f);
                for (size_t j = 0; j < keys; ++j) {
                    const float* v = a.v + (b * a.kv_len + j) * a.kv_stride + g * a.head_dim;
                    for (size_t d = 0; d < a.head_dim; ++d) out[d] += scores[j] * v[d];
                }
            }
        }
    }
}

void reference::packed_attention(const AttentionArgs& layout, std::span<const size_t> starts) {
    for (size_t s = 0; s + 1 < starts.size(); ++s) {
        if (sequence_length(starts, s) != 0) reference::attention(sequence_args(layout, starts, s));
        if (layout.value_means == nullptr) continue;
        for (size_t h = 0; h < layout.heads; ++h) {
            subtract_value_mean(head_mean(sequence_args(layout, starts, s), h));
        }
    }
}

namespace {

// keys_t: head_dim rows of `padded` keys, `stride` apart, zero past kv_len.
QS_AVX2 void transpose_keys(const AttentionArgs& a, size_t b, size_t g, size_t padded,
                            size_t stride, float* keys_t) {
    for (size_t j = 0; j < a.kv_len; ++j) {
        const float* k = a.k + (b * a.kv_len + j) * a.kv_stride + g * a.head_dim;
        for (size_t d = 0; d < a.head_dim; ++d) keys_t[d * stride + j] = k[d];
    }
    for (size_t d = 0; d < a.head_dim; ++d) {
        std::fill(keys_t + d * stride + a.kv_len, keys_t + d * stride + padded, 0.0f);
    }
}

// Columns d … d + 8V − 1 of subtract_value_mean in one pass over the rows,
// their sums in registers.
template <size_t V>
QS_AVX2 void subtract_value_mean_columns(const HeadMean& h, size_t d, __m256 inverse) {
    __m256 sums[V];
    for (auto& sum : sums) sum = _mm256_setzero_ps();
    for (size_t j = 0; j < h.keys; ++j) {
        const float* row = h.values + j * h.stride + d;
#pragma GCC unroll 8
        for (size_t v = 0; v < V; ++v)
            sums[v] = _mm256_add_ps(sums[v], _mm256_loadu_ps(row + 8 * v));
    }
#pragma GCC unroll 8
    for (size_t v = 0; v < V; ++v) {
        sums[v] = _mm256_mul_ps(sums[v], inverse);
        _mm256_storeu_ps(h.mean + d + 8 * v, sums[v]);
    }
    for (size_t t = 0; t < h.queries; ++t) {
        float* out = h.out + t * h.out_stride + d;
#pragma GCC unroll 8
        for (size_t v = 0; v < V; ++v) {
            _mm256_storeu_ps(out + 8 * v, _mm256_sub_ps(_mm256_loadu_ps(out + 8 * v), sums[v]));
        }
    }
}

// subtract_value_mean sixty-four columns at a time (the values were just read
// and the outputs just written: both are in cache).
QS_AVX2 void subtract_value_mean_avx2(const HeadMean& h) {
    const __m256 inverse = _mm256_set1_ps(h.keys > 0 ? 1.0f / static_cast<float>(h.keys) : 0.0f);
    size_t d = 0;
    for (; d + 64 <= h.width; d += 64) subtract_value_mean_columns<8>(h, d, inverse);
    for (; d + 8 <= h.width; d += 8) subtract_value_mean_columns<1>(h, d, inverse);
    if (d < h.width) {
        HeadMean tail = h;
        tail.values += d;
        tail.mean += d;
        tail.out += d;
        tail.width -= d;
        subtract_value_mean(tail);
    }
}

// Rows of working arrays one cache line longer than `padded` floats: rows whose
// starts lie a multiple of 4 KB apart would fall into the same few sets of the
// first-level cache.
size_t working_stride(size_t padded) {
    return padded + 16;
}

// scores[j] = q · key j · scale for j < keys (rounded up to 8), four runs of eight
// keys at a time so the multiply-adds do not wait on each other.
QS_AVX2 void score_keys(const float* q, const float* keys_t, size_t padded, size_t keys,
                        size_t head_dim, float scale, float* scores) {
    const __m256 s = _mm256_set1_ps(scale);
    size_t j = 0;
    for (; j + 32 <= keys; j += 32) {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (size_t d = 0; d < head_dim; ++d) {
            const __m256 qd = _mm256_set1_ps(q[d]);
            const float* row = keys_t + d * padded + j;
            a0 = _mm256_fmadd_ps(qd, _mm256_loadu_ps(row), a0);
            a1 = _mm256_fmadd_ps(qd, _mm256_loadu_ps(row + 8), a1);
            a2 = _mm256_fmadd_ps(qd, _mm256_loadu_ps(row + 16), a2);
            a3 = _mm256_fmadd_ps(qd, _mm256_loadu_ps(row + 24), a3);
        }
        _mm256_storeu_ps(scores + j, _mm256_mul_ps(a0, s));
        _mm256_storeu_ps(scores + j + 8, _mm256_mul_ps(a1, s));
        _mm256_storeu_ps(scores + j + 16, _mm256_mul_ps(a2, s));
        _mm256_storeu_ps(scores + j + 24, _mm256_mul_ps(a3, s));
    }
    for (; j < keys; j += 8) {
        __m256 acc = _mm256_setzero_ps();
        for (size_t d = 0; d < head_dim; ++d) {
            acc = _mm256_fmadd_ps(_mm256_set1_ps(q[d]), _mm256_loadu_ps(keys_t + d * padded + j),
                                  acc);
        }
        _mm256_storeu_ps(scores + j, _mm256_mul_ps(acc, s));
    }
}

// Turns scores into probabilities in place.
QS_AVX2 void softmax_scores(float* scores, size_t keys) {
    float max = -std::numeric_limits<float>::infinity();
    for (size_t j = 0; j < keys; ++j) max = std::max(max, scores[j]);
    const __m256 shift = _mm256_set1_ps(max);
    __m256 sum_v = _mm256_setzero_ps();
    size_t j = 0;
    for (; j + 8 <= keys; j += 8) {
        const __m256 e = simd::exp(_mm256_sub_ps(_mm256_loadu_ps(scores + j), shift));
        _mm256_storeu_ps(scores + j, e);
        sum_v = _mm256_add_ps(sum_v, e);
    }
    float sum = simd::horizontal_sum(sum_v);
    for (; j < keys; ++j) {
        scores[j] = std::exp(scores[j] - max);
        sum += scores[j];
    }
    const float inverse = 1.0f / sum;
    for (j = 0; j < keys; ++j) scores[j] *= inverse;
}

// out = Σ p_j · value j, 32 output columns at a time held in registers.
QS_AVX2 void weigh_values(const float* p, size_t keys, const float* values, size_t stride,
                          size_t head_dim, float* out) {
    size_t d0 = 0;
    for (; d0 + 32 <= head_dim; d0 += 32) {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (size_t j = 0; j < keys; ++j) {
            const __m256 pj = _mm256_set1_ps(p[j]);
            const float* v = values + j * stride + d0;
            a0 = _mm256_fmadd_ps(pj, _mm256_loadu_ps(v), a0);
            a1 = _mm256_fmadd_ps(pj, _mm256_loadu_ps(v + 8), a1);
            a2 = _mm256_fmadd_ps(pj, _mm256_loadu_ps(v + 16), a2);
            a3 = _mm256_fmadd_ps(pj, _mm256_loadu_ps(v + 24), a3);
        }
        _mm256_storeu_ps(out + d0, a0);
        _mm256_storeu_ps(out + d0 + 8, a1);
        _mm256_storeu_ps(out + d0 + 16, a2);
        _mm256_storeu_ps(out + d0 + 24, a3);
    }
    for (; d0 + 8 <= head_dim; d0 += 8) {
        __m256 acc = _mm256_setzero_ps();
        for (size_t j = 0; j < keys; ++j) {
            acc = _mm256_fmadd_ps(_mm256_set1_ps(p[j]), _mm256_loadu_ps(values + j * stride + d0),
                                  acc);
        }
        _mm256_storeu_ps(out + d0, acc);
    }
    for (; d0 < head_dim; ++d0) {
        float acc = 0;
        for (size_t j = 0; j < keys; ++j) acc += p[j] * values[j * stride + d0];
        out[d0] = acc;
    }
}

QS_AVX2 void attend_head_avx2(const AttentionArgs& a, size_t b, size_t h, float* keys_t,
                              float* scores) {
    const size_t padded = (a.kv_len + 7) / 8 * 8;
    const size_t g = kv_head_of(a, h);
    transpose_keys(a, b, g, padded, padded, keys_t);
    const float* values = a.v + b * a.kv_len * a.kv_stride + g * a.head_dim;
    for (size_t t = 0; t < a.q_len; ++t) {
        const float* q = a.q + (b * a.q_len + t) * a.q_stride + h * a.head_dim;
        const size_t keys = visible_keys(a, t);
        score_keys(q, keys_t, padded, keys, a.head_dim, a.scale, scores);
        for (size_t j = 0; j < keys; ++j) scores[j] += key_bias(a, b, j);
        softmax_scores(scores, keys);
        weigh_values(scores, keys, values, a.kv_stride, a.head_dim,
                     a.out + (b * a.q_len + t) * a.out_stride + h * a.head_dim);
    }
}

// Queries handled together, so that each key and value row loaded serves all: as
// many as the registers hold with two vectors of their sums each.
constexpr size_t kQueryBlock = 8;
constexpr size_t kKeyRun = 32;
constexpr size_t kAvx2QueryBlock = 6;  // of sixteen registers: 12 sums, 2 loads, 1 query
constexpr size_t kAvx2Run = 16;        // keys scored at once, and outputs weighed at once

// Eight rows of eight floats, in place: rows[i][r] takes rows[r][i].
QS_AVX2 void transpose8x8(__m256 rows[8]) {
    __m256 pairs[8], quads[8];
    for (size_t i = 0; i < 8; i += 2) {
        pairs[i] = _mm256_unpacklo_ps(rows[i], rows[i + 1]);
        pairs[i + 1] = _mm256_unpackhi_ps(rows[i], rows[i + 1]);
    }
    for (size_t i = 0; i < 8; i += 4) {
        for (size_t half = 0; half < 2; ++half) {
            const __m256 low = pairs[i + half], high = pairs[i + half + 2];
            quads[i + 2 * half] = _mm256_shuffle_ps(low, high, 0x44);
            quads[i + 2 * half + 1] = _mm256_shuffle_ps(low, high, 0xEE);
        }
    }
    for (size_t i = 0; i < 4; ++i) {
        rows[i] = _mm256_permute2f128_ps(quads[i], quads[i + 4], 0x20);
        rows[i + 4] = _mm256_permute2f128_ps(quads[i], quads[i + 4], 0x31);
    }
}

// The head's keys and values in runs that a block reads front to back: keys
// run by run of sixteen (keys[u][d][16], zero past kv_len), values sixteen
// columns at a time (values[c][j][16]). Read in place, rows a projection's
// width apart fall into few sets of the caches, and every block of queries
// reads them all. The keys go eight by eight dimensions through registers.
// Where the outputs are centred, the values' mean is taken on the way, row
// after row as subtract_value_mean sums them.
template <size_t C>
QS_AVX2 void gather_runs(const AttentionArgs& a, size_t h, size_t padded, float* keys,
                         float* values) {
    constexpr size_t width = 8 * C;
    const size_t g = kv_head_of(a, h);
    const float* k = a.k + g * width;
    const float* v = a.v + g * width;
    const auto run_of = [&](size_t j) {
        return keys + j / kAvx2Run * kAvx2Run * width + j % kAvx2Run;
    };
    std::fill(keys + a.kv_len / kAvx2Run * kAvx2Run * width, keys + padded * width, 0.0f);
    const size_t eights = a.kv_len / 8 * 8;
    for (size_t j = 0; j < eights; j += 8) {
        float* run = run_of(j);
        for (size_t d = 0; d < width; d += 8) {
            __m256 rows[8];
            for (size_t r = 0; r < 8; ++r) rows[r] = _mm256_loadu_ps(k + (j + r) * a.kv_stride + d);
            transpose8x8(rows);
            for (size_t i = 0; i < 8; ++i) _mm256_storeu_ps(run + (d + i) * kAvx2Run, rows[i]);
        }
    }
    for (size_t j = eights; j < a.kv_len; ++j) {
        float* run = run_of(j);
        for (size_t d = 0; d < width; ++d) run[d * kAvx2Run] = k[j * a.kv_stride + d];
    }
    __m256 sums[C];
    for (auto& sum : sums) sum = _mm256_setzero_ps();
    for (size_t j = 0; j < a.kv_len; ++j) {
        const float* row = v + j * a.kv_stride;
#pragma GCC unroll 16
        for (size_t c = 0; c < C; ++c) {
            const __m256 value = _mm256_loadu_ps(row + 8 * c);
            _mm256_storeu_ps(values + c / 2 * kAvx2Run * a.kv_len + j * kAvx2Run + c % 2 * 8,
                             value);
            sums[c] = _mm256_add_ps(sums[c], value);
        }
    }
    if (a.value_means == nullptr) return;
    const __m256 inverse = _mm256_set1_ps(1.0f / static_cast<float>(a.kv_len));
    for (size_t c = 0; c < C; ++c) {
        _mm256_storeu_ps(a.value_means + h * width + 8 * c, _mm256_mul_ps(sums[c], inverse));
    }
}

// attend_block_avx512 in eight lanes, for head_dim 8 · C: queries t0 .. t0 +
// rows − 1 against the runs of gather_runs. The scores' rows are `stride`
// apart.
template <size_t C, size_t R = kAvx2QueryBlock>
QS_AVX2 void attend_block_avx2(const AttentionArgs& a, size_t h, size_t t0, size_t rows,
                               const float* keys, const float* values, size_t padded, size_t stride,
                               float* scores) {
    static_assert(C % 2 == 0, "whole runs of sixteen outputs");
    const float* q[R];
    for (size_t r = 0; r < R; ++r) {
        q[r] = a.q + (t0 + std::min(r, rows - 1)) * a.q_stride + h * a.head_dim;
    }
    const size_t length = a.kv_len;
    const __m256 scale = _mm256_set1_ps(a.scale);
    for (size_t j = 0; j < padded; j += kAvx2Run) {
        const float* run = keys + j * 8 * C;
        __m256 s[R][2] = {};
        for (size_t d = 0; d < 8 * C; ++d) {
            const __m256 k0 = _mm256_loadu_ps(run + d * kAvx2Run);
            const __m256 k1 = _mm256_loadu_ps(run + d * kAvx2Run + 8);
#pragma GCC unroll 6
            for (size_t r = 0; r < R; ++r) {
                const __m256 qd = _mm256_broadcast_ss(q[r] + d);
                s[r][0] = _mm256_fmadd_ps(qd, k0, s[r][0]);
                s[r][1] = _mm256_fmadd_ps(qd, k1, s[r][1]);
            }
        }
#pragma GCC unroll 6
        for (size_t r = 0; r < R; ++r) {
            _mm256_storeu_ps(scores + r * stride + j, _mm256_mul_ps(s[r][0], scale));
            _mm256_storeu_ps(scores + r * stride + j + 8, _mm256_mul_ps(s[r][1], scale));
        }
    }
    // Keys past the sequence (zero padding) take no part; the outputs are
    // divided by the sums of the exponentials at the end.
    float inverses[R];
    for (size_t r = 0; r < R; ++r) {
        float* row = scores + r * stride;
        inverses[r] = 1.0f / simd::exp_shifted(row, length, simd::max_of(row, length));
    }
    const float* means = a.value_means != nullptr ? a.value_means + h * a.head_dim : nullptr;
    for (size_t c = 0; c < 8 * C; c += kAvx2Run) {
        const float* column = values + c * length;
        __m256 acc[R][2] = {};
        for (size_t j = 0; j < length; ++j) {
            const __m256 v0 = _mm256_loadu_ps(column + j * kAvx2Run);
            const __m256 v1 = _mm256_loadu_ps(column + j * kAvx2Run + 8);
#pragma GCC unroll 6
            for (size_t r = 0; r < R; ++r) {
                const __m256 p = _mm256_broadcast_ss(scores + r * stride + j);
                acc[r][0] = _mm256_fmadd_ps(p, v0, acc[r][0]);
                acc[r][1] = _mm256_fmadd_ps(p, v1, acc[r][1]);
            }
        }
        // Over all R, so that the sums are indexed by constants and stay in
        // registers.
#pragma GCC unroll 6
        for (size_t r = 0; r < R; ++r) {
            if (r >= rows) break;
            const __m256 inverse = _mm256_set1_ps(inverses[r]);
            float* out = a.out + (t0 + r) * a.out_stride + h * a.head_dim + c;
            __m256 out0 = _mm256_mul_ps(acc[r][0], inverse),
                   out1 = _mm256_mul_ps(acc[r][1], inverse);
            if (means != nullptr) {
                out0 = _mm256_sub_ps(out0, _mm256_loadu_ps(means + c));
                out1 = _mm256_sub_ps(out1, _mm256_loadu_ps(means + c + 8));
            }
            _mm256_storeu_ps(out, out0);
            _mm256_storeu_ps(out + 8, out1);
        }
    }
}

// One head of one unmasked sequence (a batch of one, no causal mask).
template <size_t C>
QS_AVX2 void attend_sequence_head_avx2(const AttentionArgs& a, size_t h, float* keys,
                                       float* scores) {
    const size_t padded = (a.kv_len + kAvx2Run - 1) / kAvx2Run * kAvx2Run;
    float* values = working_rows(Scratch::Values, a.kv_len * a.head_dim);
    gather_runs<C>(a, h, padded, keys, values);
    for (size_t t0 = 0; t0 < a.q_len; t0 += kAvx2QueryBlock) {
        attend_block_avx2<C>(a, h, t0, std::min(kAvx2QueryBlock, a.q_len - t0), keys, values,
                             padded, working_stride(padded), scores);
    }
}

// Queries t0 .. t0 + rows − 1 (rows ≤ R) of one (sequence, head), head_dim 16 · C,
// against its keys transposed into keys_t (`padded` a multiple of kKeyRun, rows
// `stride` apart; the scores' rows too).
// The running maxima of the scores are kept as they are made, and the outputs are
// divided by the sums of the exponentials at the end rather than the
// probabilities one by one.
template <size_t C, size_t R = kQueryBlock>
QS_AVX512 void attend_block_avx512(const AttentionArgs& a, size_t h, size_t t0, size_t rows,
                                   const float* keys_t, size_t padded, size_t stride,
                                   float* scores) {
    const float* q[R];
    for (size_t r = 0; r < R; ++r) {
        q[r] = a.q + (t0 + std::min(r, rows - 1)) * a.q_stride + h * a.head_dim;
    }
    const size_t keys = a.kv_len;
    const __m512 scale = _mm512_set1_ps(a.scale);
    const __m512 lowest = _mm512_set1_ps(std::numeric_limits<float>::lowest());
    __m512 max[R];
    for (auto& m : max) m = lowest;
    for (size_t j = 0; j < padded; j += kKeyRun) {
        __m512 s[R][2];
        for (auto& row : s) row[0] = row[1] = _mm512_setzero_ps();
        for (size_t d = 0; d < 16 * C; ++d) {
            const __m512 k0 = _mm512_loadu_ps(keys_t + d * stride + j);
            const __m512 k1 = _mm512_loadu_ps(keys_t + d * stride + j + 16);
#pragma GCC unroll 8
            for (size_t r = 0; r < R; ++r) {
                const __m512 qd = _mm512_set1_ps(q[r][d]);
                s[r][0] = _mm512_fmadd_ps(qd, k0, s[r][0]);
                s[r][1] = _mm512_fmadd_ps(qd, k1, s[r][1]);
            }
        }
        // Keys past the sequence (zero padding of keys_t) take no part in the maxima.
        const __mmask16 in0 = j >= keys ? 0 : keys - j >= 16 ? 0xFFFF : (1u << (keys - j)) - 1;
        const __mmask16 in1 = j + 16 >= keys        ? 0
                              : keys - j - 16 >= 16 ? 0xFFFF
                                                    : (1u << (keys - j - 16)) - 1;
        for (size_t r = 0; r < R; ++r) {
            const __m512 v0 = _mm512_mul_ps(s[r][0], scale), v1 = _mm512_mul_ps(s[r][1], scale);
            max[r] = _mm512_mask_max_ps(max[r], in0, max[r], v0);
            max[r] = _mm512_mask_max_ps(max[r], in1, max[r], v1);
            _mm512_storeu_ps(scores + r * stride + j, v0);
            _mm512_storeu_ps(scores + r * stride + j + 16, v1);
        }
    }
    float sums[R];
    for (size_t r = 0; r < R; ++r) {
        const __m512 shift = _mm512_set1_ps(_mm512_reduce_max_ps(max[r]));
        float* row = scores + r * stride;
        __m512 sum = _mm512_setzero_ps();
        for (size_t j = 0; j < padded; j += 16) {
            const __mmask16 in = j >= keys ? 0 : keys - j >= 16 ? 0xFFFF : (1u << (keys - j)) - 1;
            const __m512 e =
                _mm512_maskz_mov_ps(in, simd::exp(_mm512_sub_ps(_mm512_loadu_ps(row + j), shift)));
            _mm512_storeu_ps(row + j, e);
            sum = _mm512_add_ps(sum, e);
        }
        sums[r] = _mm512_reduce_add_ps(sum);
    }

    // Two vectors of outputs at a time: the sums of all C would not stay in registers.
    const float* values = a.v + kv_head_of(a, h) * a.head_dim;
    for (size_t c = 0; c < C; c += 2) {
        const bool both = c + 1 < C;
        __m512 acc[R][2];
        for (auto& row : acc) row[0] = row[1] = _mm512_setzero_ps();
        for (size_t j = 0; j < keys; ++j) {
            const float* value = values + j * a.kv_stride + 16 * c;
            const __m512 v0 = _mm512_loadu_ps(value);
            const __m512 v1 = both ? _mm512_loadu_ps(value + 16) : _mm512_setzero_ps();
#pragma GCC unroll 8
            for (size_t r = 0; r < R; ++r) {
                const __m512 p = _mm512_set1_ps(scores[r * stride + j]);
                acc[r][0] = _mm512_fmadd_ps(p, v0, acc[r][0]);
                acc[r][1] = _mm512_fmadd_ps(p, v1, acc[r][1]);
            }
        }
        for (size_t r = 0; r < rows; ++r) {
            const __m512 inverse = _mm512_set1_ps(1.0f / sums[r]);
            float* out = a.out + (t0 + r) * a.out_stride + h * a.head_dim + 16 * c;
            _mm512_storeu_ps(out, _mm512_mul_ps(acc[r][0], inverse));
            if (both) _mm512_storeu_ps(out + 16, _mm512_mul_ps(acc[r][1], inverse));
        }
    }
}

// One head of one unmasked sequence (a batch of one, no causal mask).
template <size_t C>
QS_AVX512 void attend_sequence_head_avx512(const AttentionArgs& a, size_t h, float* keys_t,
                                           float* scores) {
    const size_t padded = (a.kv_len + kKeyRun - 1) / kKeyRun * kKeyRun;
    const size_t stride = working_stride(padded);
    transpose_keys(a, 0, kv_head_of(a, h), padded, stride, keys_t);
    constexpr size_t block = kQueryBlock;
    for (size_t t0 = 0; t0 < a.q_len; t0 += block) {
        attend_block_avx512<C>(a, h, t0, std::min(block, a.q_len - t0), keys_t, padded, stride,
                               scores);
    }
}

// One head of one sequence, its outputs less its values' mean where the
// arguments ask for that.
using SequenceHead = void (*)(const AttentionArgs&, size_t, float*, float*);

// A head kernel that leaves the mean to a pass of its own after it.
template <SequenceHead attend>
QS_AVX2 void attend_then_centre(const AttentionArgs& a, size_t h, float* keys, float* scores) {
    attend(a, h, keys, scores);
    if (a.value_means != nullptr) subtract_value_mean_avx2(head_mean(a, h));
}

QS_AVX2 void attend_one_query_at_a_time(const AttentionArgs& a, size_t h, float* keys_t,
                                        float* scores) {
    attend_head_avx2(a, 0, h, keys_t, scores);
}

// The blocked version for head widths of 16, 32, 48, 64, 96 or 128, else one
// query at a time.
SequenceHead sequence_head_avx2(size_t head_dim) {
    switch (head_dim) {
        case 16:
            return attend_sequence_head_avx2<2>;
        case 32:
            return attend_sequence_head_avx2<4>;
        case 48:
            return attend_sequence_head_avx2<6>;
        case 64:
            return attend_sequence_head_avx2<8>;
        case 96:
            return attend_sequence_head_avx2<12>;
        case 128:
            return attend_sequence_head_avx2<16>;
    }
    return attend_then_centre<attend_one_query_at_a_time>;
}

// The AVX-512 version for head widths of 16, 32, 48 or 64, else the AVX2 one.
SequenceHead sequence_head_avx512(size_t head_dim) {
    if (head_dim % 16 == 0) {
        switch (head_dim / 16) {
            case 1:
                return attend_then_centre<attend_sequence_head_avx512<1>>;
            case 2:
                return attend_then_centre<attend_sequence_head_avx512<2>>;
            case 3:
                return attend_then_centre<attend_sequence_head_avx512<3>>;
            case 4:
                return attend_then_centre<attend_sequence_head_avx512<4>>;
        }
    }
    return sequence_head_avx2(head_dim);
}

Bf16HeadKernel no_bf16_head(size_t) {
    return nullptr;
}

struct AttentionKernels {
    bool vectorised;  // else every call takes the reference
    SequenceHead (*sequence_head)(size_t head_dim);
    Bf16HeadKernel (*bf16_head)(size_t head_dim);  // a null kernel: the float products
};

AttentionKernels choose_attention_kernels(const CpuFeatures& features) {
    return {.vectorised = features.avx2(),
            .sequence_head = features.avx512() ? sequence_head_avx512 : sequence_head_avx2,
            .bf16_head = features.avx512_bf16 ? bf16_head_kernel : no_bf16_head};
}

const AttentionKernels& attention_kernels() {
    static const KernelTable<AttentionKernels> table(choose_attention_kernels);
    return *table;
}

}  // namespace

void attention(const AttentionArgs& a) {
    if (!attention_kernels().vectorised) return reference::attention(a);
    // One sequence without key mask (a decoder's prompt, cross-attention): the
    // cache's kernel, which reads each key once for all the heads sharing it.
    if (a.batch == 1 && a.key_mask == nullptr && cached_attention_is_vectorised(a.head_dim)) {
        return cached_attention(a);
    }
    const size_t padded = (a.kv_len + 7) / 8 * 8;
    const size_t pairs = a.batch * a.heads;
    const int threads = platform::threads_for(pairs * a.q_len * a.kv_len * a.head_dim * 2);
#pragma omp parallel num_threads(threads)
    {
        // Per-thread working rows, allocated once per call.
        std::vector<float> keys_t(a.head_dim * padded);
        std::vector<float> scores(padded);
#pragma omp for schedule(dynamic)
        for (size_t pair = 0; pair < pairs; ++pair) {
            attend_head_avx2(a, pair / a.heads, pair % a.heads, keys_t.data(), scores.data());
        }
    }
}

void packed_attention(const AttentionArgs& layout, std::span<const size_t> starts) {
    const AttentionKernels& kernels = attention_kernels();
    if (!kernels.vectorised) return reference::packed_attention(layout, starts);
    if (starts.size() < 2) return;
    size_t longest = 0, work = 0;
    for (size_t s = 0; s + 1 < starts.size(); ++s) {
        const size_t length = sequence_length(starts, s);
        longest = std::max(longest, length);
        work += (layout.first_queries_only ? 1 : length) * length;
    }
    const size_t padded = (longest + kKeyRun - 1) / kKeyRun * kKeyRun;
    const size_t pairs = (starts.size() - 1) * layout.heads;
    const int threads = platform::threads_for(work * layout.heads * layout.head_dim * 2);
    if (const Bf16HeadKernel bf16 =
            layout.bf16_products ? kernels.bf16_head(layout.head_dim) : nullptr) {
        platform::parallel_for(pairs, threads, [&](size_t pair) {
            if (layout.stop.stop_requested()) return;
            const size_t s = pair / layout.heads, head = pair % layout.heads;
            const AttentionArgs sequence = sequence_args(layout, starts, s);
            if (sequence.kv_len != 0) {
                bf16(sequence, head);
            } else if (layout.value_means != nullptr) {
                subtract_value_mean(head_mean(sequence, head));  // zeros
            }
        });
        return;
    }
    const SequenceHead kernel = kernels.sequence_head(layout.head_dim);
    platform::parallel_for(pairs, threads, [&](size_t pair) {
        if (layout.stop.stop_requested()) return;
        const size_t s = pair / layout.heads, head = pair % layout.heads;
        const AttentionArgs sequence = sequence_args(layout, starts, s);
        if (sequence.kv_len != 0) {
            kernel(sequence, head,
                   working_rows(Scratch::Keys, layout.head_dim * working_stride(padded)),
                   working_rows(Scratch::Scores, kQueryBlock * working_stride(padded)));
        } else if (layout.value_means != nullptr) {
            subtract_value_mean(head_mean(sequence, head));  // zeros
        }
    });
}

}  // namespace app_lib::ml
