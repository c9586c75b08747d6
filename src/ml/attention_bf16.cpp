// Attention of one (packed sequence, head) with its products in bfloat16, for
// processors with AVX-512 BF16 (vdpbf16ps multiplies pairs of bfloat16 into
// float sums, twice the multiply-adds of a float FMA). Queries, keys, values
// and probabilities are rounded to bfloat16 (8 significant bits); the sums,
// the scaling, the maxima, the exponentials and their totals stay in floats.
//
// The keys are laid out as pairs of dimensions across keys (lane l of a vector
// holds key j + l's dimensions 2p and 2p + 1) and the values as pairs of keys
// across dimensions (lane d holds dimension d of keys 2i and 2i + 1), so that
// a query's pair of dimensions, or a probability pair, broadcast to every lane
// meets a vector of them in one instruction.
#include "ml/attention_bf16.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "ml/simd_math.h"
#include "ml/thread_scratch.h"

namespace app_lib::ml {
namespace {

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512dq,avx512vl,avx512bf16,avx2,fma,f16c")

constexpr size_t kKeyRun = 64;  // keys scored at once: four vectors
constexpr size_t kQueries = 6;  // queries met by each key and value loaded

// acc + the pair products of a and b. In assembly: GCC 12 copies the
// accumulator of the intrinsic through another register at every use.
inline __m512 dot_pairs(__m512 acc, __m512i a, __m512i b) {
    __asm__("vdpbf16ps %[b], %[a], %[acc]" : [acc] "+v"(acc) : [a] "v"(a), [b] "v"(b));
    return acc;
}

inline __mmask16 first_lanes(size_t n) {
    return n >= 16 ? __mmask16{0xFFFF} : static_cast<__mmask16>((1u << n) - 1);
}

// Per thread: the head's keys and values in their pair layouts, the block's
// queries, scores and probabilities; grown once to the longest sequence.
struct Buffers {
    std::vector<uint32_t> keys, values, queries, probabilities;
    std::vector<float> scores;
};

Buffers& buffers() {
    thread_local ThreadScratch<Buffers> b;
    return *b;
}

// The 16 × 16 words of v transposed in place: word j of v[i] becomes word i
// of v[j].
inline void transpose_words(__m512i (&v)[16]) {
    __m512i t[16];
    for (size_t i = 0; i < 16; i += 2) {
        t[i] = _mm512_unpacklo_epi32(v[i], v[i + 1]);
        t[i + 1] = _mm512_unpackhi_epi32(v[i], v[i + 1]);
    }
    for (size_t i = 0; i < 16; i += 4) {
        v[i] = _mm512_unpacklo_epi64(t[i], t[i + 2]);
        v[i + 1] = _mm512_unpackhi_epi64(t[i], t[i + 2]);
        v[i + 2] = _mm512_unpacklo_epi64(t[i + 1], t[i + 3]);
        v[i + 3] = _mm512_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
    // 128-bit lanes: rows 4b .. 4b + 3 now hold words (4l .. 4l + 3) of keys
    // in lane l; gather lane l of the four groups of rows.
    for (size_t i = 0; i < 4; ++i) {
        t[i] = _mm512_shuffle_i32x4(v[i], v[i + 4], 0x88);
        t[i + 4] = _mm512_shuffle_i32x4(v[i], v[i + 4], 0xdd);
        t[i + 8] = _mm512_shuffle_i32x4(v[i + 8], v[i + 12], 0x88);
        t[i + 12] = _mm512_shuffle_i32x4(v[i + 8], v[i + 12], 0xdd);
    }
    for (size_t i = 0; i < 4; ++i) {
        v[i] = _mm512_shuffle_i32x4(t[i], t[i + 8], 0x88);
        v[i + 8] = _mm512_shuffle_i32x4(t[i], t[i + 8], 0xdd);
        v[i + 4] = _mm512_shuffle_i32x4(t[i + 4], t[i + 12], 0x88);
        v[i + 12] = _mm512_shuffle_i32x4(t[i + 4], t[i + 12], 0xdd);
    }
}

// keys[p · stride + j]: the pair (2p, 2p + 1) of key j's dimensions; zero for
// keys past `length` up to `padded` (a multiple of 16). Sixteen keys at a
// time: each key's words of sixteen pairs, transposed into sixteen words of
// each pair.
void pair_keys(const AttentionArgs& a, size_t head, size_t length, size_t padded, size_t stride,
               uint32_t* keys) {
    for (size_t j0 = 0; j0 < padded; j0 += 16) {
        for (size_t c = 0; c < a.head_dim; c += 32) {
            __m512i v[16];
            for (size_t r = 0; r < 16; ++r) {
                const size_t j = j0 + r;
                const float* k = a.k + j * a.kv_stride + head * a.head_dim + c;
                v[r] = j < length ? reinterpret_cast<__m512i>(_mm512_cvtne2ps_pbh(
                                        _mm512_loadu_ps(k + 16), _mm512_loadu_ps(k)))
                                  : _mm512_setzero_si512();
            }
            transpose_words(v);
            for (size_t p = 0; p < 16; ++p) {
                _mm512_storeu_si512(keys + (c / 2 + p) * stride + j0, v[p]);
            }
        }
    }
}

// values[i · head_dim + d]: dimension d of keys 2i and 2i + 1 (head_dim
// 16 · C); zero past `length`. With `mean`, the mean of the values goes there,
// summed as they pass.
template <size_t C>
void pair_values(const AttentionArgs& a, size_t head, size_t length, size_t padded,
                 uint32_t* values, float* mean) {
    __m512 sums[C];
    for (auto& sum : sums) sum = _mm512_setzero_ps();
    // Halves 0..15 of a conversion hold the first key's sixteen, 16..31 the
    // second's: interleaved into pairs.
    const __m512i by_words =
        _mm512_set_epi16(31, 15, 30, 14, 29, 13, 28, 12, 27, 11, 26, 10, 25, 9, 24, 8, 23, 7, 22, 6,
                         21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0);
    for (size_t i = 0; i < padded / 2; ++i) {
        const size_t j = 2 * i;
        const float* first = a.v + j * a.kv_stride + head * a.head_dim;
        const float* second = first + a.kv_stride;
#pragma GCC unroll 8
        for (size_t c = 0; c < 16 * C; c += 16) {
            const __m512 v0 = j < length ? _mm512_loadu_ps(first + c) : _mm512_setzero_ps();
            const __m512 v1 = j + 1 < length ? _mm512_loadu_ps(second + c) : _mm512_setzero_ps();
            sums[c / 16] = _mm512_add_ps(sums[c / 16], _mm512_add_ps(v0, v1));
            const __m512i both = reinterpret_cast<__m512i>(_mm512_cvtne2ps_pbh(v1, v0));
            _mm512_storeu_si512(values + i * a.head_dim + c,
                                _mm512_permutexvar_epi16(by_words, both));
        }
    }
    if (mean == nullptr) return;
    const __m512 inverse = _mm512_set1_ps(1.0f / static_cast<float>(length));
    for (size_t c = 0; c < 16 * C; c += 16) {
        _mm512_storeu_ps(mean + c, _mm512_mul_ps(sums[c / 16], inverse));
    }
}

// Outputs 16c … 16 (c + V) − 1 of queries t0 … t0 + rows − 1: their
// probabilities' pairs of keys times the paired values, over the totals.
template <size_t V>
void weigh_values(const AttentionArgs& a, size_t head, size_t t0, size_t rows, size_t c,
                  size_t width, size_t key_pairs, size_t stride, const float* sums,
                  const Buffers& b) {
    __m512 acc[kQueries][V];
    for (auto& row : acc) {
        for (auto& v : row) v = _mm512_setzero_ps();
    }
    const uint32_t* probabilities = b.probabilities.data();
    for (size_t i = 0; i < key_pairs; ++i) {
        const uint32_t* pair = b.values.data() + i * width + 16 * c;
        __m512i v[V];
#pragma GCC unroll 4
        for (size_t k = 0; k < V; ++k) v[k] = _mm512_loadu_si512(pair + 16 * k);
#pragma GCC unroll 6
        for (size_t r = 0; r < kQueries; ++r) {
            const __m512i pp =
                _mm512_set1_epi32(static_cast<int>(probabilities[r * stride / 2 + i]));
#pragma GCC unroll 4
            for (size_t k = 0; k < V; ++k) acc[r][k] = dot_pairs(acc[r][k], pp, v[k]);
        }
    }
    // Less the values' mean, where the caller asks for it (pair_values took it).
    __m512 means[V];
    for (size_t k = 0; k < V; ++k) {
        means[k] = a.value_means == nullptr
                       ? _mm512_setzero_ps()
                       : _mm512_loadu_ps(a.value_means + head * a.head_dim + 16 * (c + k));
    }
    for (size_t r = 0; r < rows; ++r) {
        const __m512 inverse = _mm512_set1_ps(1.0f / sums[r]);
        float* out = a.out + (t0 + r) * a.out_stride + head * a.head_dim + 16 * c;
        for (size_t k = 0; k < V; ++k)
            _mm512_storeu_ps(out + 16 * k, _mm512_fmsub_ps(acc[r][k], inverse, means[k]));
    }
}

// Queries t0 … t0 + rows − 1 of the head against its paired keys and values
// (kv head as paired, query head `head`).
template <size_t C>
void attend_block(const AttentionArgs& a, size_t head, size_t t0, size_t rows, size_t length,
                  size_t padded, size_t stride, Buffers& b) {
    constexpr size_t kPairs = 8 * C;  // of a head's 16 · C dimensions
    uint32_t* queries = b.queries.data();
    for (size_t r = 0; r < kQueries; ++r) {
        const float* q = a.q + (t0 + std::min(r, rows - 1)) * a.q_stride + head * a.head_dim;
        for (size_t c = 0; c < 16 * C; c += 32) {
            _mm512_storeu_si512(queries + r * kPairs + c / 2,
                                reinterpret_cast<__m512i>(_mm512_cvtne2ps_pbh(
                                    _mm512_loadu_ps(q + c + 16), _mm512_loadu_ps(q + c))));
        }
    }
    // The scores first, unscaled (the scale goes into the exponentials'
    // arguments); their maxima in a pass of their own, so that the 24 sums of a
    // run of keys keep the registers to themselves.
    float* scores = b.scores.data();
    for (size_t j = 0; j < padded; j += kKeyRun) {
        __m512 s[kQueries][4];
        for (auto& row : s) {
            for (auto& v : row) v = _mm512_setzero_ps();
        }
        for (size_t p = 0; p < kPairs; ++p) {
            const uint32_t* keys = b.keys.data() + p * stride + j;
            __m512i k[4];
#pragma GCC unroll 4
            for (size_t v = 0; v < 4; ++v) k[v] = _mm512_loadu_si512(keys + 16 * v);
#pragma GCC unroll 6
            for (size_t r = 0; r < kQueries; ++r) {
                const __m512i qp = _mm512_set1_epi32(static_cast<int>(queries[r * kPairs + p]));
#pragma GCC unroll 4
                for (size_t v = 0; v < 4; ++v) s[r][v] = dot_pairs(s[r][v], qp, k[v]);
            }
        }
#pragma GCC unroll 6
        for (size_t r = 0; r < kQueries; ++r) {
#pragma GCC unroll 4
            for (size_t v = 0; v < 4; ++v) {
                _mm512_storeu_ps(scores + r * stride + j + 16 * v, s[r][v]);
            }
        }
    }
    // Probabilities as bfloat16 pairs of keys; the outputs are divided by the
    // totals of the exponentials at the end. Keys past the sequence (zero keys)
    // take no part. exp(scale (score − max)) as 2^(score c − max c) with
    // c = scale · log2 e, in one FMA: the scale is positive, so the largest
    // unscaled score is the largest scaled one.
    const float exponent_scale = a.scale * 1.44269504088896341f;
    const __m512 factor = _mm512_set1_ps(exponent_scale);
    float sums[kQueries];
    uint32_t* probabilities = b.probabilities.data();
    for (size_t r = 0; r < kQueries; ++r) {
        const float* row = scores + r * stride;
        __m512 largest = _mm512_set1_ps(std::numeric_limits<float>::lowest());
        for (size_t j = 0; j < padded; j += 16) {
            const __mmask16 in = j >= length ? 0 : first_lanes(length - j);
            largest = _mm512_mask_max_ps(largest, in, largest, _mm512_loadu_ps(row + j));
        }
        const __m512 shift = _mm512_set1_ps(-_mm512_reduce_max_ps(largest) * exponent_scale);
        __m512 sum = _mm512_setzero_ps();
        for (size_t j = 0; j < padded; j += 32) {
            const __mmask16 in0 = j >= length ? 0 : first_lanes(length - j);
            const __mmask16 in1 = j + 16 >= length ? 0 : first_lanes(length - j - 16);
            const __m512 e0 = _mm512_maskz_mov_ps(
                in0, simd::exp2(_mm512_fmadd_ps(_mm512_loadu_ps(row + j), factor, shift)));
            const __m512 e1 = _mm512_maskz_mov_ps(
                in1, simd::exp2(_mm512_fmadd_ps(_mm512_loadu_ps(row + j + 16), factor, shift)));
            sum = _mm512_add_ps(sum, _mm512_add_ps(e0, e1));
            _mm512_storeu_si512(probabilities + r * stride / 2 + j / 2,
                                reinterpret_cast<__m512i>(_mm512_cvtne2ps_pbh(e1, e0)));
        }
        sums[r] = _mm512_reduce_add_ps(sum);
    }
    // Four vectors of outputs at a time (two for the last of a width of 32 or
    // 96), over the pairs of keys the sequence has.
    const size_t key_pairs = (length + 1) / 2;
    for (size_t c = 0; c < C; c += 4) {
        if (C - c >= 4) {
            weigh_values<4>(a, head, t0, rows, c, 16 * C, key_pairs, stride, sums, b);
        } else {
            weigh_values<2>(a, head, t0, rows, c, 16 * C, key_pairs, stride, sums, b);
        }
    }
}

template <size_t C>
void attend_head(const AttentionArgs& a, size_t head) {
    const size_t length = a.kv_len;
    const size_t kv_head = head / (a.heads / a.kv_heads);
    const size_t padded = (length + kKeyRun - 1) / kKeyRun * kKeyRun;
    // Two cache lines more than the keys, so that rows do not share cache sets.
    const size_t stride = padded + 32;
    Buffers& b = buffers();
    b.keys.resize(8 * C * stride);
    b.values.resize(padded / 2 * 16 * C);
    b.queries.resize(kQueries * 8 * C);
    b.scores.resize(kQueries * stride);
    b.probabilities.resize(kQueries * stride / 2);
    pair_keys(a, kv_head, length, padded, stride, b.keys.data());
    pair_values<C>(a, kv_head, length, padded, b.values.data(),
                   a.value_means != nullptr ? a.value_means + head * a.head_dim : nullptr);
    for (size_t t0 = 0; t0 < a.q_len; t0 += kQueries) {
        attend_block<C>(a, head, t0, std::min(kQueries, a.q_len - t0), length, padded, stride, b);
    }
}

#pragma GCC pop_options

}  // namespace

Bf16HeadKernel bf16_head_kernel(size_t head_dim) {
    switch (head_dim) {
        case 32:
            return attend_head<2>;
        case 64:
            return attend_head<4>;
        case 96:
            return attend_head<6>;
        case 128:
            return attend_head<8>;
        default:
            return nullptr;
    }
}

}  // namespace app_lib::ml
