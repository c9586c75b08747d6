// Scaled dot-product attention: the scalar reference, and the AVX2 version that
// works one (batch row, head) at a time with that head's keys transposed, so the
// scores of eight keys come from one run of fused multiply-adds.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "ml/cpu_features.h"
#include "ml/kernels.h"
#include "ml/parallel.h"
#include "ml/simd_math.h"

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

namespace {

// keys_t: head_dim rows of `padded` keys, zero past kv_len.
QS_AVX2 void transpose_keys(const AttentionArgs& a, size_t b, size_t g, size_t padded,
                            float* keys_t) {
    for (size_t j = 0; j < a.kv_len; ++j) {
        const float* k = a.k + (b * a.kv_len + j) * a.kv_stride + g * a.head_dim;
        for (size_t d = 0; d < a.head_dim; ++d) keys_t[d * padded + j] = k[d];
    }
    for (size_t d = 0; d < a.head_dim; ++d) {
        std::fill(keys_t + d * padded + a.kv_len, keys_t + (d + 1) * padded, 0.0f);
    }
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
    transpose_keys(a, b, g, padded, keys_t);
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

}  // namespace

void attention(const AttentionArgs& a) {
    if (!cpu_has_avx2_fma()) return reference::attention(a);
    const size_t padded = (a.kv_len + 7) / 8 * 8;
    const size_t pairs = a.batch * a.heads;
    const int threads = threads_for(pairs * a.q_len * a.kv_len * a.head_dim * 2);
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

}  // namespace app_lib::ml
