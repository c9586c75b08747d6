#include "indexer/vector_store/dot_kernels.h"

#include <immintrin.h>

namespace app_lib::indexer::vector_store {

namespace scalar {

float dot(const float* a, const float* b, std::size_t length) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < length; ++i) sum += a[i] * b[i];
    return sum;
}

void dot_rows(const float* query, const float* rows, std::size_t row_count, std::size_t length,
              float* out) {
    for (std::size_t r = 0; r < row_count; ++r) out[r] = dot(query, rows + r * length, length);
}

}  // namespace scalar

namespace {

#define QS_AVX2 __attribute__((target("avx2,fma")))

QS_AVX2 inline float horizontal_sum(__m256 v) {
    __m128 low = _mm256_castps256_ps128(v);
    __m128 high = _mm256_extractf128_ps(v, 1);
    __m128 sum = _mm_add_ps(low, high);
    sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
    sum = _mm_add_ss(sum, _mm_movehdup_ps(sum));
    return _mm_cvtss_f32(sum);
}

QS_AVX2 float dot_avx2(const float* a, const float* b, std::size_t length) {
    __m256 acc0 = _mm256_setzero_ps();
    __m256 acc1 = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
        acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), acc1);
    }
    for (; i + 8 <= length; i += 8) {
        acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
    }
    float sum = horizontal_sum(_mm256_add_ps(acc0, acc1));
    for (; i < length; ++i) sum += a[i] * b[i];
    return sum;
}

// Four rows at a time: each query block is loaded once for four rows, and four
// independent accumulators keep the FMA units busy while rows stream in.
QS_AVX2 void dot_rows_avx2(const float* query, const float* rows, std::size_t row_count,
                           std::size_t length, float* out) {
    const std::size_t vector_end = length - length % 8;
    std::size_t r = 0;
    for (; r + 4 <= row_count; r += 4) {
        const float* row0 = rows + r * length;
        const float* row1 = row0 + length;
        const float* row2 = row1 + length;
        const float* row3 = row2 + length;
        __m256 acc0 = _mm256_setzero_ps();
        __m256 acc1 = _mm256_setzero_ps();
        __m256 acc2 = _mm256_setzero_ps();
        __m256 acc3 = _mm256_setzero_ps();
        for (std::size_t i = 0; i < vector_end; i += 8) {
            __m256 q = _mm256_loadu_ps(query + i);
            acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(row0 + i), q, acc0);
            acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(row1 + i), q, acc1);
            acc2 = _mm256_fmadd_ps(_mm256_loadu_ps(row2 + i), q, acc2);
            acc3 = _mm256_fmadd_ps(_mm256_loadu_ps(row3 + i), q, acc3);
        }
        float s0 = horizontal_sum(acc0), s1 = horizontal_sum(acc1);
        float s2 = horizontal_sum(acc2), s3 = horizontal_sum(acc3);
        for (std::size_t i = vector_end; i < length; ++i) {
            s0 += query[i] * row0[i];
            s1 += query[i] * row1[i];
            s2 += query[i] * row2[i];
            s3 += query[i] * row3[i];
        }
        out[r] = s0;
        out[r + 1] = s1;
        out[r + 2] = s2;
        out[r + 3] = s3;
    }
    for (; r < row_count; ++r) out[r] = dot_avx2(query, rows + r * length, length);
}

bool has_avx2() {
    static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return supported;
}

}  // namespace

float dot(const float* a, const float* b, std::size_t length) {
    return has_avx2() ? dot_avx2(a, b, length) : scalar::dot(a, b, length);
}

void dot_rows(const float* query, const float* rows, std::size_t row_count, std::size_t length,
              float* out) {
    if (has_avx2()) {
        dot_rows_avx2(query, rows, row_count, length, out);
    } else {
        scalar::dot_rows(query, rows, row_count, length, out);
    }
}

}  // namespace app_lib::indexer::vector_store
