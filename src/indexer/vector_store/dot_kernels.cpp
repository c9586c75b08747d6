/*
 * Multiplies a query vector with one vector or with many rows stored back to back, where a row
 * holds either floats or signed 8-bit codes. The public functions ask for the processor's features
 * on every call and go to the AVX2/FMA path or to the plain loops in `scalar`. One template serves
 * both row types on the fast path, and only the `load_values` overload it picks differs. Nothing
 * is kept between calls: the caller owns the buffers, and `out` must have room for `row_count`
 * floats.
 */
#include "indexer/vector_store/dot_kernels.h"

#include <immintrin.h>

#include <algorithm>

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

void dot_code_rows(const float* query, const std::int8_t* rows, std::size_t row_count,
                   std::size_t length, float* out) {
    for (std::size_t r = 0; r < row_count; ++r) {
        float sum = 0.0f;
        // A code converts to float exactly. The sum stays in units of the codes, since the entry's
        // scale is not applied here.
        for (std::size_t i = 0; i < length; ++i) sum += query[i] * rows[r * length + i];
        out[r] = sum;
    }
}

}  // namespace scalar

namespace {

// Eight values of a row as floats.
QS_AVX2 inline __m256 load_values(const float* row) { return _mm256_loadu_ps(row); }
QS_AVX2 inline __m256 load_values(const std::int8_t* row) {
    // Reads exactly eight bytes, so the last full block of a row never touches memory beyond it.
    // The widening is signed: a code of -127 becomes -127.0f.
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
    return _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(bytes));
}

// Rows in groups of four: each query block is loaded once for four rows, and
// four independent accumulators keep the FMA units busy while rows stream in.
// A row left over takes the same steps alone, so every row's sum is summed in
// one order wherever it stands.
template <typename Value>
QS_AVX2 void dot_rows_avx2(const float* query, const Value* rows, std::size_t row_count,
                           std::size_t length, float* out) {
    constexpr std::size_t kGroup = 4;
    // The part of a row that fills whole registers: a length of 387 gives 384 here and leaves 3
    // values for the tail loop. Below 8 it is 0 and the tail does all the work.
    const std::size_t vector_end = length - length % 8;
    for (std::size_t r = 0; r < row_count; r += kGroup) {
        const std::size_t group = std::min(kGroup, row_count - r);
        const Value* row[kGroup];
        // In a short last group the spare pointers repeat the last real row instead of pointing
        // past the data. With 6 rows, the second group starts at row 4 and points at rows 4, 5, 5,
        // 5, of which only the first two are read.
        for (std::size_t g = 0; g < kGroup; ++g) row[g] = rows + (r + std::min(g, group - 1)) * length;
        __m256 acc[kGroup] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(),
                              _mm256_setzero_ps()};
        if (group == kGroup) {
            for (std::size_t i = 0; i < vector_end; i += 8) {
                const __m256 q = _mm256_loadu_ps(query + i);
                for (std::size_t g = 0; g < kGroup; ++g)
                    acc[g] = _mm256_fmadd_ps(load_values(row[g] + i), q, acc[g]);
            }
        } else {
            for (std::size_t i = 0; i < vector_end; i += 8) {
                const __m256 q = _mm256_loadu_ps(query + i);
                for (std::size_t g = 0; g < group; ++g)
                    acc[g] = _mm256_fmadd_ps(load_values(row[g] + i), q, acc[g]);
            }
        }
        for (std::size_t g = 0; g < group; ++g) {
            float sum = ml::simd::horizontal_sum(acc[g]);
            // The tail goes value by value because a load of eight would run into the next row, or
            // past the buffer on the last one.
            for (std::size_t i = vector_end; i < length; ++i)
                sum += query[i] * static_cast<float>(row[g][i]);
            out[r + g] = sum;
        }
    }
}

}  // namespace

float dot(const float* a, const float* b, std::size_t length) {
    return ml::cpu_has_avx2_fma() ? ml::simd::dot(a, b, length) : scalar::dot(a, b, length);
}

void dot_rows(const float* query, const float* rows, std::size_t row_count, std::size_t length,
              float* out) {
    // The check has to come before the call, as AVX2 instructions fault on a processor that lacks
    // them.
    if (ml::cpu_has_avx2_fma()) {
        dot_rows_avx2(query, rows, row_count, length, out);
    } else {
        scalar::dot_rows(query, rows, row_count, length, out);
    }
}

void dot_code_rows(const float* query, const std::int8_t* rows, std::size_t row_count,
                   std::size_t length, float* out) {
    if (ml::cpu_has_avx2_fma()) {
        dot_rows_avx2(query, rows, row_count, length, out);
    } else {
        scalar::dot_code_rows(query, rows, row_count, length, out);
    }
}

}  // namespace app_lib::indexer::vector_store
