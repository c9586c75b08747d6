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

QS_AVX2 void attend_head_avx2(const AttentionArgs& a, size_t b, size_t h, float* keys_t,
                              float* scores) {
    const size_t padded = (a.kv_len + 7) / 8 * 8;
    const size_t g = kv_head_of(a, h);
    transpose_keys(a, b, g, padded, keys_t);
    const __m256 scale = _mm256_set1_ps(a.scale);
    for (size_t t = 0; t < a.q_len; ++t) {
        const float* q = a.q + (b * a.q_len + t) * a.q_stride + h * a.head_dim;
        const size_t keys = visible_keys(a, t);
        for (size_t j = 0; j < keys; j += 8) {
            __m256 acc = _mm256_setzero_ps();
            for (size_t d = 0; d < a.head_dim; ++d) {
                acc = _mm256_fmadd_ps(_mm256_set1_ps(q[d]),
                                      _mm256_loadu_ps(keys_t + d * padded + j), acc);
            }
            _mm256_storeu_ps(scores + j, _mm256_mul_ps(acc, scale));
        }
        float max = -std::numeric_limits<float>::infinity();
        for (size_t j = 0; j < keys; ++j) {
            scores[j] += key_bias(a, b, j);
            max = std::max(max, scores[j]);
        }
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
        float* out = a.out + (b * a.q_len + t) * a.out_stride + h * a.head_dim;
        std::fill(out, out + a.head_dim, 0.0f);
        const float inverse = 1.0f / sum;
        for (j = 0; j < keys; ++j) {
            const float* v = a.v + (b * a.kv_len + j) * a.kv_stride + g * a.head_dim;
            const __m256 p = _mm256_set1_ps(scores[j] * inverse);
            size_t d = 0;
            for (; d + 8 <= a.head_dim; d += 8) {
                _mm256_storeu_ps(
                    out + d, _mm256_fmadd_ps(p, _mm256_loadu_ps(v + d), _mm256_loadu_ps(out + d)));
            }
            for (; d < a.head_dim; ++d) out[d] += scores[j] * inverse * v[d];
        }
    }
}

}  // namespace

void attention(const AttentionArgs& a) {
    if (!cpu_has_avx2_fma()) return reference::attention(a);
    const size_t padded = (a.kv_len + 7) / 8 * 8;
    const size_t pairs = a.batch * a.heads;
#pragma omp parallel num_threads(threads_for(pairs* a.q_len* a.kv_len* a.head_dim * 2))
    {
        // Per-thread working rows, allocated once per call.
        std::vector<float> keys_t(a.head_dim * padded);
        std::vector<float> scores(padded);
#pragma omp for schedule(static)
        for (size_t pair = 0; pair < pairs; ++pair) {
            attend_head_avx2(a, pair / a.heads, pair % a.heads, keys_t.data(), scores.data());
        }
    }
}

}  // namespace app_lib::ml
