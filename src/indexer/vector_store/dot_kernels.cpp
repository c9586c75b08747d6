#include "indexer/vector_store/dot_kernels.h"

#include <immintrin.h>

#include "ml/cpu_features.h"
#include "ml/simd_math.h"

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
        float s0 = ml::simd::horizontal_sum(acc0), s1 = ml::simd::horizontal_sum(acc1);
        float s2 = ml::simd::horizontal_sum(acc2), s3 = ml::simd::horizontal_sum(acc3);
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
    for (; r < row_count; ++r) out[r] = ml::simd::dot(query, rows + r * length, length);
}

}  // namespace

float dot(const float* a, const float* b, std::size_t length) {
    return ml::cpu_has_avx2_fma() ? ml::simd::dot(a, b, length) : scalar::dot(a, b, length);
}

void dot_rows(const float* query, const float* rows, std::size_t row_count, std::size_t length,
              float* out) {
    if (ml::cpu_has_avx2_fma()) {
        dot_rows_avx2(query, rows, row_count, length, out);
    } else {
        scalar::dot_rows(query, rows, row_count, length, out);
    }
}

}  // namespace app_lib::indexer::vector_store
