// Attention over the key/value cache, spread over the kernel pool.
#include "ml/cached_attention.h"

#include <algorithm>
#include <vector>

#include "ml/cpu_features.h"
#include "ml/parallel.h"
#include "ml/simd_math.h"

namespace app_lib::ml {
namespace {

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

// Query t of head h against the keys it sees.
QS_AVX2 void attend_query(const AttentionArgs& a, size_t h, size_t t, std::vector<float>& scores) {
    const size_t g = h / (a.heads / a.kv_heads);
    const size_t keys = a.causal ? a.kv_len - a.q_len + t + 1 : a.kv_len;
    const float* q = a.q + t * a.q_stride + h * a.head_dim;
    scores.resize(keys);
    for (size_t j = 0; j < keys; ++j) {
        scores[j] = simd::dot(q, a.k + j * a.kv_stride + g * a.head_dim, a.head_dim) * a.scale;
    }
    softmax_rows(scores.data(), 1, keys);
    float* out = a.out + t * a.out_stride + h * a.head_dim;
    std::fill(out, out + a.head_dim, 0.0f);
    for (size_t j = 0; j < keys; ++j) {
        add_scaled(scores[j], a.v + j * a.kv_stride + g * a.head_dim, a.head_dim, out);
    }
}

}  // namespace

void cached_attention(const AttentionArgs& a) {
    if (!cpu_has_avx2_fma()) return reference::attention(a);
    parallel_for(a.heads * a.q_len, omp_get_max_threads(), [&](size_t piece) {
        thread_local std::vector<float> scores;  // grows to the longest cache seen
        attend_query(a, piece % a.heads, piece / a.heads, scores);
    });
}

}  // namespace app_lib::ml
