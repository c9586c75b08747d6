/*
 * Computes float dot products, turns float entries into signed 8-bit codes with an error bound,
 * and multiplies those codes exactly as integers. Each public function at the end forwards through
 * one table of function pointers, filled on first use from the CPU's features with either the
 * scalar or the vector versions. Vector loops handle whole blocks and leave the remaining elements
 * to plain loops. The integer kernels rely on the encoder keeping every code within -127 to 127.
 */
#include "semantic/vector_store/dot_kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ml/kernel_table.h"
#include "ml/simd_math.h"

namespace app_lib::semantic::vector_store {

namespace scalar {

// Adds strictly from left to right in single precision; a length of zero gives 0.
float dot(const float* a, const float* b, std::size_t length) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < length; ++i) sum += a[i] * b[i];
    return sum;
}

void dot_rows(const float* query, const float* rows, std::size_t row_count, std::size_t length,
              float* out) {
    for (std::size_t r = 0; r < row_count; ++r) out[r] = dot(query, rows + r * length, length);
}

// The int8 factors are promoted to int before multiplying. A product is at most 127 × 127 = 16129,
// so the 32-bit sum holds for rows of up to 133144 codes.
void dot_code_rows(const std::int8_t* query, const std::int8_t* rows, std::size_t row_count,
                   std::size_t length, std::int32_t* out) {
    for (std::size_t r = 0; r < row_count; ++r) {
        std::int32_t sum = 0;
        for (std::size_t i = 0; i < length; ++i) sum += query[i] * rows[r * length + i];
        out[r] = sum;
    }
}

// The multiplier of the codes: 127 / max|value|, 0 for an all-zero entry;
// infinite for values so small that only double precision holds it.
inline float code_multiplier(float largest) {
    return largest > 0.0f ? 127.0f / largest : 0.0f;
}

// The bound, rounded up so that it holds in single precision too.
inline float residual_bound(double missed_squares) {
    // The factor 1 + 1e-6 outweighs the rounding of the cast to float, and the added 1e-30 keeps
    // the bound above zero when the square root is too small for a float.
    return static_cast<float>(std::sqrt(missed_squares) * (1.0 + 1e-6)) + 1e-30f;
}

// Zero codes alone would look like a perfect copy of a zero entry. The infinite residual makes the
// coded scan give the entry infinite bounds, so it is scored from its full values instead.
inline Coded not_finite(std::size_t length, std::int8_t* codes) {
    std::fill_n(codes, length, std::int8_t{0});
    return {0.0f, std::numeric_limits<float>::infinity()};
}

Coded encode_codes(const float* values, std::size_t length, std::int8_t* codes) {
    float largest = 0.0f;
    bool finite = true;
    for (std::size_t i = 0; i < length; ++i) {
        // Finiteness needs its own flag because std::max keeps the old largest when the new value
        // is NaN, so a NaN would otherwise leave no trace.
        finite = finite && std::isfinite(values[i]);
        largest = std::max(largest, std::abs(values[i]));
    }
    if (!finite) return not_finite(length, codes);
    // For the values 0.5, -1.0 and 0.25 the largest is 1, the scale 1/127 and the multiplier 127.
    // The products 63.5, -127 and 31.75 become the codes 64, -127 and 32, as the default rounding
    // mode sends ties to the even number.
    const float scale = largest / 127.0f;
    const float multiplier = code_multiplier(largest);
    // A largest value below 127 / FLT_MAX: its scale may even round to zero.
    const bool wide = !std::isfinite(multiplier);
    // For a largest value of 1e-40 the multiplier would be 1.27e42, beyond the float range but
    // well within double. The scaled values are again at most about 127, so they fit a float.
    const double wide_multiplier = wide ? 127.0 / static_cast<double>(largest) : 0.0;
    double missed = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
        const float scaled =
            wide ? static_cast<float>(values[i] * wide_multiplier) : values[i] * multiplier;
        // The lower limit is -127 and not -128, because the vector kernels negate row codes and
        // 128 does not fit in a signed byte.
        const float code = std::clamp(std::nearbyint(scaled), -127.0f, 127.0f);
        codes[i] = static_cast<std::int8_t>(code);
        // The error is measured against the rounded float scale that is returned, so the bound
        // covers the scale's own rounding too. If the scale is zero, the whole value counts as
        // missed.
        const double error = static_cast<double>(values[i]) - static_cast<double>(code) * scale;
        missed += error * error;
    }
    return {scale, residual_bound(missed)};
}

}  // namespace scalar

namespace {

// Eight values at a time; the remainder as in the scalar path. Rounding and
// clamping are the same operations in the same precision, so the codes agree.
QS_AVX2 Coded encode_codes_avx2(const float* values, std::size_t length, std::int8_t* codes) {
    // A length of 20 gives 16 here, leaving four values to the tail loops; below 8 the vector
    // loops do not run at all.
    const std::size_t vector_end = length - length % 8;
    // Negative zero has only the sign bit set, so andnot with it clears the sign and yields the
    // absolute value.
    const __m256 sign = _mm256_set1_ps(-0.0f);
    __m256 largest8 = _mm256_setzero_ps();
    __m256 finite8 = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    for (std::size_t i = 0; i < vector_end; i += 8) {
        const __m256 v = _mm256_loadu_ps(values + i);
        // v - v is 0 exactly for finite v, NaN otherwise.
        finite8 = _mm256_and_ps(
            finite8, _mm256_cmp_ps(_mm256_sub_ps(v, v), _mm256_setzero_ps(), _CMP_EQ_OQ));
        largest8 = _mm256_max_ps(largest8, _mm256_andnot_ps(sign, v));
    }
    // One bit per lane: a lane that ever saw a NaN or infinity stays cleared. With no full block
    // the mask is still all ones, and the tail loop decides.
    bool finite = _mm256_movemask_ps(finite8) == 0xFF;
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, largest8);
    float largest = 0.0f;
    for (float lane : lanes) largest = std::max(largest, lane);
    for (std::size_t i = vector_end; i < length; ++i) {
        finite = finite && std::isfinite(values[i]);
        largest = std::max(largest, std::abs(values[i]));
    }
    if (!finite) return scalar::not_finite(length, codes);

    const float scale = largest / 127.0f;
    const float multiplier = scalar::code_multiplier(largest);
    // The vector loop has only a single precision multiplier, so tiny entries go to the scalar
    // path's double precision branch. No code has been written yet at this point.
    if (!std::isfinite(multiplier)) return scalar::encode_codes(values, length, codes);
    const __m256 multiplier8 = _mm256_set1_ps(multiplier);
    const __m256 low = _mm256_set1_ps(-127.0f), high = _mm256_set1_ps(127.0f);
    const __m256d scale4 = _mm256_set1_pd(static_cast<double>(scale));
    __m256d missed4 = _mm256_setzero_pd();
    for (std::size_t i = 0; i < vector_end; i += 8) {
        const __m256 v = _mm256_loadu_ps(values + i);
        const __m256 code = _mm256_min_ps(
            high,
            _mm256_max_ps(low, _mm256_round_ps(_mm256_mul_ps(v, multiplier8),
                                               _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC)));
        const __m256i words = _mm256_cvtps_epi32(code);
        // Splitting into 128-bit halves before packing keeps the eight codes in order, since the
        // 256-bit pack works on each half separately. The saturation of the packs has no effect on
        // values within ±127.
        const __m128i shorts =
            _mm_packs_epi32(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
        // Stores exactly eight bytes, so the last block does not write past the end of the codes.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(codes + i), _mm_packs_epi16(shorts, shorts));
        // Eight floats widen to two sets of four doubles. The fused steps and the lane-wise sum
        // can make the residual differ from the scalar one in its last bits; the codes do not
        // depend on it.
        for (int half = 0; half < 2; ++half) {
            const __m128 v4 = half ? _mm256_extractf128_ps(v, 1) : _mm256_castps256_ps128(v);
            const __m128 c4 = half ? _mm256_extractf128_ps(code, 1) : _mm256_castps256_ps128(code);
            const __m256d error =
                _mm256_fnmadd_pd(_mm256_cvtps_pd(c4), scale4, _mm256_cvtps_pd(v4));
            missed4 = _mm256_fmadd_pd(error, error, missed4);
        }
    }
    alignas(32) double missed_lanes[4];
    _mm256_store_pd(missed_lanes, missed4);
    double missed = (missed_lanes[0] + missed_lanes[1]) + (missed_lanes[2] + missed_lanes[3]);
    for (std::size_t i = vector_end; i < length; ++i) {
        const float code = std::clamp(std::nearbyint(values[i] * multiplier), -127.0f, 127.0f);
        codes[i] = static_cast<std::int8_t>(code);
        const double error = static_cast<double>(values[i]) - static_cast<double>(code) * scale;
        missed += error * error;
    }
    return {scale, scalar::residual_bound(missed)};
}

// Rows in groups of four: each query block is loaded once for four rows, and
// four independent accumulators keep the FMA units busy while rows stream in.
// A row left over takes the same steps alone, so every row's sum is summed in
// one order wherever it stands.
QS_AVX2 void dot_rows_avx2(const float* query, const float* rows, std::size_t row_count,
                           std::size_t length, float* out) {
    constexpr std::size_t kGroup = 4;
    const std::size_t vector_end = length - length % 8;
    for (std::size_t r = 0; r < row_count; r += kGroup) {
        const std::size_t group = std::min(kGroup, row_count - r);
        const float* row[kGroup];
        // In a short group the spare pointers repeat the last real row, so none points past the
        // matrix. With six rows the second group holds rows 4, 5, 5, 5, and only the first two are
        // read.
        for (std::size_t g = 0; g < kGroup; ++g)
            row[g] = rows + (r + std::min(g, group - 1)) * length;
        __m256 acc[kGroup] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(),
                              _mm256_setzero_ps()};
        if (group == kGroup) {
            for (std::size_t i = 0; i < vector_end; i += 8) {
                const __m256 q = _mm256_loadu_ps(query + i);
                for (std::size_t g = 0; g < kGroup; ++g)
                    acc[g] = _mm256_fmadd_ps(_mm256_loadu_ps(row[g] + i), q, acc[g]);
            }
        } else {
            // The coded scan rescores single rows through this branch and needs the same float the
            // full scan gets from a group of four, so both branches must keep identical
            // arithmetic.
            for (std::size_t i = 0; i < vector_end; i += 8) {
                const __m256 q = _mm256_loadu_ps(query + i);
                for (std::size_t g = 0; g < group; ++g)
                    acc[g] = _mm256_fmadd_ps(_mm256_loadu_ps(row[g] + i), q, acc[g]);
            }
        }
        for (std::size_t g = 0; g < group; ++g) {
            float sum = ml::simd::horizontal_sum(acc[g]);
            // The tail is added after the lanes are folded, in the same order for each row.
            for (std::size_t i = vector_end; i < length; ++i) sum += query[i] * row[g][i];
            out[r + g] = sum;
        }
    }
}

// Products of codes, rows in groups of four sharing each query load (the
// group size a constant, so the sums stay in registers). Both paths multiply
// |query code| by the row code carrying the query code's sign, so no pair
// sum leaves 16 bits: 2 × 127 × 127 fits in a short. Sums are exact, so a
// row's result never depends on its place.
constexpr std::size_t kCodeGroup = 4;

// Multiplies one query by kRows adjacent rows, each `length` codes after the one before. The
// caller must make sure that many rows exist, since nothing is checked here.
template <std::size_t kRows>
QS_AVX2 void code_group_avx2(const std::int8_t* query, const std::int8_t* rows, std::size_t length,
                             std::int32_t* out) {
    const std::size_t vector_end = length - length % 32;
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i acc[kRows];
#pragma GCC unroll 4
    for (std::size_t g = 0; g < kRows; ++g) acc[g] = _mm256_setzero_si256();
    for (std::size_t i = 0; i < vector_end; i += 32) {
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(query + i));
        const __m256i magnitude = _mm256_abs_epi8(q);
#pragma GCC unroll 4
        for (std::size_t g = 0; g < kRows; ++g) {
            const __m256i row =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + g * length + i));
            // maddubs takes unsigned bytes on the left and signed ones on the right, so the sign
            // moves to the row: -3 × 5 is computed as 3 × -5. A row code of -128 could not be
            // negated and would give a wrong sum.
            const __m256i pairs = _mm256_maddubs_epi16(magnitude, _mm256_sign_epi8(row, q));
            // Multiplying by ones adds neighbouring 16-bit sums into 32-bit lanes, before a
            // further block could overflow them.
            acc[g] = _mm256_add_epi32(acc[g], _mm256_madd_epi16(pairs, ones));
        }
    }
    for (std::size_t g = 0; g < kRows; ++g) {
        // Folds eight lanes to four, then two, then one.
        const __m128i folded =
            _mm_add_epi32(_mm256_castsi256_si128(acc[g]), _mm256_extracti128_si256(acc[g], 1));
        const __m128i pairs = _mm_add_epi32(folded, _mm_unpackhi_epi64(folded, folded));
        std::int32_t sum = _mm_cvtsi128_si32(pairs) + _mm_extract_epi32(pairs, 1);
        for (std::size_t i = vector_end; i < length; ++i) sum += query[i] * rows[g * length + i];
        out[g] = sum;
    }
}

// Allows these instructions only in the functions that carry the attribute, so such a function may
// be called only after the CPU check in choose_dot_kernels.
#define QS_AVX512_VNNI __attribute__((target("avx512f,avx512bw,avx512vnni,avx2")))

// Same contract as code_group_avx2 with blocks of 64 codes: a length of 100 leaves 36 to the
// scalar tail.
template <std::size_t kRows>
QS_AVX512_VNNI void code_group_vnni(const std::int8_t* query, const std::int8_t* rows,
                                    std::size_t length, std::int32_t* out) {
    const std::size_t vector_end = length - length % 64;
    const __m512i zero = _mm512_setzero_si512();
    __m512i acc[kRows];
#pragma GCC unroll 4
    for (std::size_t g = 0; g < kRows; ++g) acc[g] = zero;
    for (std::size_t i = 0; i < vector_end; i += 64) {
        const __m512i q = _mm512_loadu_si512(query + i);
        // AVX-512 has no counterpart of the sign instruction, so the query's sign bits form a
        // mask, and the row is subtracted from zero where they are set.
        const __mmask64 negative = _mm512_movepi8_mask(q);
        const __m512i magnitude = _mm512_abs_epi8(q);
#pragma GCC unroll 4
        for (std::size_t g = 0; g < kRows; ++g) {
            const __m512i row = _mm512_loadu_si512(rows + g * length + i);
            // Adds four byte products straight into each 32-bit lane, with no saturating 16-bit
            // step between.
            acc[g] = _mm512_dpbusd_epi32(acc[g], magnitude,
                                         _mm512_mask_sub_epi8(row, negative, zero, row));
        }
    }
    for (std::size_t g = 0; g < kRows; ++g) {
        std::int32_t sum = _mm512_reduce_add_epi32(acc[g]);
        for (std::size_t i = vector_end; i < length; ++i) sum += query[i] * rows[g * length + i];
        out[g] = sum;
    }
}

// Whole groups, then the rows left over one at a time.
template <void (*kGroup)(const std::int8_t*, const std::int8_t*, std::size_t, std::int32_t*),
          void (*kSingle)(const std::int8_t*, const std::int8_t*, std::size_t, std::int32_t*)>
void code_rows_in_groups(const std::int8_t* query, const std::int8_t* rows, std::size_t row_count,
                         std::size_t length, std::int32_t* out) {
    std::size_t r = 0;
    // Ten rows run as groups at 0 and 4, then rows 8 and 9 alone. Adding to r, rather than
    // subtracting from row_count, avoids unsigned wraparound below four rows.
    for (; r + kCodeGroup <= row_count; r += kCodeGroup)
        kGroup(query, rows + r * length, length, out + r);
    for (; r < row_count; ++r) kSingle(query, rows + r * length, length, out + r);
}

QS_AVX2 float dot_avx2(const float* a, const float* b, std::size_t length) {
    return ml::simd::dot(a, b, length);
}

using CodeRows = void (*)(const std::int8_t*, const std::int8_t*, std::size_t, std::size_t,
                          std::int32_t*);

// Filled by position in choose_dot_kernels, so the order of the fields must match the lists there.
struct DotKernels {
    Coded (*encode_codes)(const float*, std::size_t, std::int8_t*);
    float (*dot)(const float*, const float*, std::size_t);
    void (*dot_rows)(const float*, const float*, std::size_t, std::size_t, float*);
    CodeRows dot_code_rows;
};

// Without AVX2 everything is scalar, whatever else the CPU reports. VNNI changes only the products
// of codes; the float kernels and the encoder stay on AVX2.
DotKernels choose_dot_kernels(const ml::CpuFeatures& features) {
    if (!features.avx2()) {
        return {scalar::encode_codes, scalar::dot, scalar::dot_rows, scalar::dot_code_rows};
    }
    const CodeRows code_rows =
        features.avx512_vnni ? code_rows_in_groups<code_group_vnni<kCodeGroup>, code_group_vnni<1>>
                             : code_rows_in_groups<code_group_avx2<kCodeGroup>, code_group_avx2<1>>;
    return {encode_codes_avx2, dot_avx2, dot_rows_avx2, code_rows};
}

const DotKernels& dot_kernels() {
    // A function-local static is initialised once even when several search threads arrive
    // together.
    static const ml::KernelTable<DotKernels> table(choose_dot_kernels);
    return *table;
}

}  // namespace

Coded encode_codes(const float* values, std::size_t length, std::int8_t* codes) {
    return dot_kernels().encode_codes(values, length, codes);
}

float dot(const float* a, const float* b, std::size_t length) {
    return dot_kernels().dot(a, b, length);
}

// Neither path needs aligned input. Vector sums may differ from scalar ones in the last bits,
// because they add in another order.
void dot_rows(const float* query, const float* rows, std::size_t row_count, std::size_t length,
              float* out) {
    dot_kernels().dot_rows(query, rows, row_count, length, out);
}

// Overwrites `out` rather than adding to it, and gives the same integers on every path.
void dot_code_rows(const std::int8_t* query, const std::int8_t* rows, std::size_t row_count,
                   std::size_t length, std::int32_t* out) {
    dot_kernels().dot_code_rows(query, rows, row_count, length, out);
}

}  // namespace app_lib::semantic::vector_store
