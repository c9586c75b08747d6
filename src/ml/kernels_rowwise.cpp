// Row-wise and element-wise kernels: norms, activations, softmax, pooling.
// Scalar references first, then the AVX2 versions (AVX-512 for the exact GELU
// and the gated SiLU of the encoders' and decoders' feed-forwards) and the
// dispatchers.

#include <algorithm>
#include <cmath>
#include <limits>

#include "ml/kernel_table.h"
#include "ml/kernels.h"
#include "ml/simd_math.h"
#include "platform/parallel.h"

namespace app_lib::ml {

// ---- scalar references ----------------------------------------------------

namespace reference {

// Three passes over each row: add the residual, take the mean, then the variance about it. The
// sums are kept in double so a wide row loses little to rounding. The variance divides by width,
// not width − 1, and eps sits inside the root, so a constant row comes out as about beta rather
// than dividing by zero. For {1, 3} the mean is 2 and the variance 1, giving about {−1, 1} before
// gamma and beta.
void layer_norm(float* x, const float* residual, size_t rows, size_t width, const float* gamma,
                const float* beta, float eps) {
    for (size_t r = 0; r < rows; ++r) {
        float* row = x + r * width;
        if (residual != nullptr) {
            for (size_t i = 0; i < width; ++i) row[i] += residual[r * width + i];
        }
        double mean = 0;
        for (size_t i = 0; i < width; ++i) mean += row[i];
        mean /= width;
        double variance = 0;
        for (size_t i = 0; i < width; ++i) variance += (row[i] - mean) * (row[i] - mean);
        variance /= width;
        const double inverse = 1.0 / std::sqrt(variance + eps);
        for (size_t i = 0; i < width; ++i) {
            row[i] = static_cast<float>((row[i] - mean) * inverse * gamma[i] + beta[i]);
        }
    }
}

// No mean is subtracted here, only the scale changes. For {3, 4} the squares sum to 25, their mean
// is 12.5 and the inverse root about 0.283, so the row becomes about {0.849, 1.131} times weight.
// eps keeps an all-zero row at zero.
void rms_norm(float* x, size_t rows, size_t width, const float* weight, float eps) {
    for (size_t r = 0; r < rows; ++r) {
        float* row = x + r * width;
        double squares = 0;
        for (size_t i = 0; i < width; ++i) squares += double{row[i]} * row[i];
        const double inverse = 1.0 / std::sqrt(squares / width + eps);
        for (size_t i = 0; i < width; ++i)
            row[i] = static_cast<float>(row[i] * inverse * weight[i]);
    }
}

void gelu_erf(float* x, size_t count) {
    for (size_t i = 0; i < count; ++i)
        x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] / std::sqrt(2.0f)));
}

void gelu_tanh(float* x, size_t count) {
    const float k = std::sqrt(2.0f / static_cast<float>(M_PI));
    for (size_t i = 0; i < count; ++i) {
        const float v = x[i];
        x[i] = 0.5f * v * (1.0f + std::tanh(k * (v + 0.044715f * v * v * v)));
    }
}

// A very negative input makes the exponential overflow to infinity, and the division then gives −0
// as wanted: for x = −100, e^100 exceeds the float range and −100 / inf is −0. Multiplying x by
// e^x / (1 + e^x) instead would give inf / inf for large positive x.
void silu(float* x, size_t count) {
    for (size_t i = 0; i < count; ++i) x[i] = x[i] / (1.0f + std::exp(-x[i]));
}

void quick_gelu(float* x, size_t count) {
    for (size_t i = 0; i < count; ++i) x[i] = x[i] / (1.0f + std::exp(-1.702f * x[i]));
}

// gate is both input and output, up is only read. Element i depends on nothing but gate[i] and
// up[i], which is what lets the fast versions cut the arrays into vectors and chunks anywhere.
void silu_multiply(float* gate, const float* up, size_t count) {
    for (size_t i = 0; i < count; ++i) gate[i] = gate[i] / (1.0f + std::exp(-gate[i])) * up[i];
}

// There is no default case: an enumerator added without a case here, and in activate_span_fast,
// would leave x unchanged.
void activate_span(Activation activation, float* x, size_t count) {
    switch (activation) {
        case Activation::None:
            return;
        case Activation::GeluErf:
            return gelu_erf(x, count);
        case Activation::GeluTanh:
            return gelu_tanh(x, count);
        case Activation::Silu:
            return silu(x, count);
        case Activation::QuickGelu:
            return quick_gelu(x, count);
    }
}

void softmax_rows(float* x, size_t rows, size_t width) {
    for (size_t r = 0; r < rows; ++r) {
        float* row = x + r * width;
        // Subtracting the maximum leaves the result unchanged but makes the largest exponent 0, so
        // no exponential overflows and, for finite inputs, the sum is at least about 1. {1000,
        // 1001} becomes {e^−1, 1}, sum 1.368, and so {0.269, 0.731}, where e^1000 itself would be
        // infinite.
        const float max = *std::max_element(row, row + width);
        double sum = 0;
        for (size_t i = 0; i < width; ++i) {
            row[i] = std::exp(row[i] - max);
            sum += row[i];
        }
        for (size_t i = 0; i < width; ++i) row[i] = static_cast<float>(row[i] / sum);
    }
}

void mean_pool_masked(const float* hidden, const uint32_t* mask, size_t batch, size_t seq,
                      size_t width, float* out) {
    for (size_t b = 0; b < batch; ++b) {
        float* pooled = out + b * width;
        std::fill(pooled, pooled + width, 0.0f);
        float count = 0;
        for (size_t t = 0; t < seq; ++t) {
            // The mask is a yes or no, not a weight: an entry of 5 counts its token once, as 1
            // does.
            if (mask[b * seq + t] == 0) continue;
            count += 1;
            for (size_t i = 0; i < width; ++i) pooled[i] += hidden[(b * seq + t) * width + i];
        }
        // The floor only matters when every token of the sequence is masked. The pooled row is
        // then still zero, and 0 / 1e-9 keeps it zero where 0 / 0 would give NaN.
        count = std::max(count, 1e-9f);
        for (size_t i = 0; i < width; ++i) pooled[i] /= count;
    }
}

void l2_normalize(float* x, size_t rows, size_t width) {
    for (size_t r = 0; r < rows; ++r) {
        float* row = x + r * width;
        double squares = 0;
        for (size_t i = 0; i < width; ++i) squares += double{row[i]} * row[i];
        // The floor keeps an all-zero row at zero instead of NaN. Rows of ordinary length are
        // unaffected: {3, 4} has length 5 and becomes {0.6, 0.8}.
        const float norm = std::max(static_cast<float>(std::sqrt(squares)), 1e-12f);
        for (size_t i = 0; i < width; ++i) row[i] /= norm;
    }
}

}  // namespace reference

// ---- AVX2 versions ----------------------------------------------------------

namespace {

// A multiple of both 8 and 16, so a chunk boundary never cuts a vector and only the last chunk can
// have a tail.
constexpr size_t kElementChunk = 16384;  // elements per pool range of element-wise work

// The same three steps as the reference, eight floats at a time. The sums are single precision and
// added in a different order, so results can differ from the reference in the last bits. Each
// vector loop leaves i at the first element it did not take, and the scalar loop after it finishes
// from there: width 20 takes two vectors, then elements 16 to 19.
QS_AVX2 void layer_norm_row_avx2(float* row, const float* residual, size_t width,
                                 const float* gamma, const float* beta, float eps) {
    __m256 sum_v = _mm256_setzero_ps();
    size_t i = 0;
    for (; i + 8 <= width; i += 8) {
        __m256 v = _mm256_loadu_ps(row + i);
        if (residual != nullptr) {
            v = _mm256_add_ps(v, _mm256_loadu_ps(residual + i));
            // The sum is stored back because the variance and scaling passes read the row again
            // and must see the residual in it.
            _mm256_storeu_ps(row + i, v);
        }
        sum_v = _mm256_add_ps(sum_v, v);
    }
    float sum = simd::horizontal_sum(sum_v);
    for (; i < width; ++i) {
        if (residual != nullptr) row[i] += residual[i];
        sum += row[i];
    }
    const float mean = sum / width;
    const __m256 mean_v = _mm256_set1_ps(mean);
    __m256 var_v = _mm256_setzero_ps();
    for (i = 0; i + 8 <= width; i += 8) {
        const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(row + i), mean_v);
        var_v = _mm256_fmadd_ps(d, d, var_v);
    }
    float variance = simd::horizontal_sum(var_v);
    for (; i < width; ++i) variance += (row[i] - mean) * (row[i] - mean);
    // variance still holds the plain sum of squared distances here; the division by width happens
    // inside the root.
    const float inverse = 1.0f / std::sqrt(variance / width + eps);
    const __m256 inverse_v = _mm256_set1_ps(inverse);
    for (i = 0; i + 8 <= width; i += 8) {
        const __m256 n = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(row + i), mean_v), inverse_v);
        _mm256_storeu_ps(row + i,
                         _mm256_fmadd_ps(n, _mm256_loadu_ps(gamma + i), _mm256_loadu_ps(beta + i)));
    }
    for (; i < width; ++i) row[i] = (row[i] - mean) * inverse * gamma[i] + beta[i];
}

// Mask of the lanes of a 16-float vector at i that lie inside the row: all of them when 16 or more
// remain, else the low width − i bits. For width 70 and i = 64 that is (1 << 6) − 1 = 0x3F. i must
// be below width, as the unsigned difference would otherwise wrap to a huge value and select every
// lane.
inline __mmask16 lanes_from(size_t i, size_t width) {
    return static_cast<__mmask16>(width - i >= 16 ? 0xFFFF : (1u << (width - i)) - 1);
}

// Row values i … i + 15 (those before width), with the residual added and
// stored back when there is one.
QS_AVX512 inline __m512 row_values(float* row, const float* residual, size_t i, size_t width) {
    const __mmask16 in = lanes_from(i, width);
    // Lanes past the row read as zero without touching their memory, so they add nothing to the
    // caller's sum.
    __m512 v = _mm512_maskz_loadu_ps(in, row + i);
    if (residual == nullptr) return v;
    v = _mm512_add_ps(v, _mm512_maskz_loadu_ps(in, residual + i));
    _mm512_mask_storeu_ps(row + i, in, v);
    return v;
}

// Folds the four running sums into one, first with each other and then across the sixteen lanes.
QS_AVX512 inline float sum_of(const __m512 (&parts)[4]) {
    return _mm512_reduce_add_ps(
        _mm512_add_ps(_mm512_add_ps(parts[0], parts[1]), _mm512_add_ps(parts[2], parts[3])));
}

// The same on sixteen floats at a time, four sums in flight so that the
// passes run at the loads' pace rather than the adds' latency; the tail
// through masked lanes.
QS_AVX512 void layer_norm_row_avx512(float* row, const float* residual, size_t width,
                                     const float* gamma, const float* beta, float eps) {
    // Elements covered by full groups of four vectors. For width 100 it is 64, and the tail loops
    // take i = 64, 80 and 96 with 16, 16 and 4 lanes.
    const size_t whole = width / 64 * 64;
    __m512 sums[4] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(),
                      _mm512_setzero_ps()};
    // Each of the four vectors feeds its own sum, so no add has to wait for the one just before
    // it. row_values also stores the residual sum back, so this pass must cover the whole row
    // before the next one reads it.
    for (size_t i = 0; i < whole; i += 64) {
#pragma GCC unroll 4
        for (size_t k = 0; k < 4; ++k) {
            sums[k] = _mm512_add_ps(sums[k], row_values(row, residual, i + 16 * k, width));
        }
    }
    for (size_t i = whole; i < width; i += 16) {
        sums[0] = _mm512_add_ps(sums[0], row_values(row, residual, i, width));
    }
    const __m512 mean = _mm512_set1_ps(sum_of(sums) / static_cast<float>(width));
    __m512 squares[4] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(),
                         _mm512_setzero_ps()};
    for (size_t i = 0; i < whole; i += 64) {
#pragma GCC unroll 4
        for (size_t k = 0; k < 4; ++k) {
            const __m512 d = _mm512_sub_ps(_mm512_loadu_ps(row + i + 16 * k), mean);
            squares[k] = _mm512_fmadd_ps(d, d, squares[k]);
        }
    }
    for (size_t i = whole; i < width; i += 16) {
        const __mmask16 in = lanes_from(i, width);
        // The subtraction is masked as well as the load. With the load alone, a lane past the row
        // would hold 0 − mean, and its square would be added to the variance.
        const __m512 d = _mm512_maskz_sub_ps(in, _mm512_maskz_loadu_ps(in, row + i), mean);
        squares[0] = _mm512_fmadd_ps(d, d, squares[0]);
    }
    const __m512 inverse = _mm512_set1_ps(1.0f / std::sqrt(sum_of(squares) / width + eps));
    // One vector at a time is enough here, since no sum is carried from one step to the next.
    for (size_t i = 0; i < width; i += 16) {
        const __mmask16 in = lanes_from(i, width);
        const __m512 n =
            _mm512_mul_ps(_mm512_sub_ps(_mm512_maskz_loadu_ps(in, row + i), mean), inverse);
        // The store must be masked: rows lie one after another in x, so a full store at the tail
        // would overwrite the start of the next row, which another thread may be working on.
        _mm512_mask_storeu_ps(row + i, in,
                              _mm512_fmadd_ps(n, _mm512_maskz_loadu_ps(in, gamma + i),
                                              _mm512_maskz_loadu_ps(in, beta + i)));
    }
}

// The dot product of the row with itself gives the sum of squares, and it is taken before the
// first store changes the row.
QS_AVX2 void rms_norm_row_avx2(float* row, size_t width, const float* weight, float eps) {
    const float inverse = 1.0f / std::sqrt(simd::dot(row, row, width) / width + eps);
    const __m256 inverse_v = _mm256_set1_ps(inverse);
    size_t i = 0;
    for (; i + 8 <= width; i += 8) {
        const __m256 v = _mm256_mul_ps(_mm256_loadu_ps(row + i), inverse_v);
        _mm256_storeu_ps(row + i, _mm256_mul_ps(v, _mm256_loadu_ps(weight + i)));
    }
    for (; i < width; ++i) row[i] = row[i] * inverse * weight[i];
}

// The formula is picked at compile time, so the loops calling this carry no branch per vector. The
// last branch is the SiLU; None must not be instantiated, as it would land there too.
template <Activation kind>
QS_AVX2 inline __m256 activate(__m256 v) {
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 one = _mm256_set1_ps(1.0f);
    if constexpr (kind == Activation::GeluErf) {
        return simd::gelu_erf(v);
    } else if constexpr (kind == Activation::GeluTanh) {
        const __m256 cube = _mm256_mul_ps(_mm256_mul_ps(v, v), v);
        // The first constant is sqrt(2/π), the k of the reference version, and the fused
        // multiply-add forms v + 0.044715·v³.
        const __m256 inner = _mm256_mul_ps(_mm256_set1_ps(0.7978845608028654f),
                                           _mm256_fmadd_ps(_mm256_set1_ps(0.044715f), cube, v));
        return _mm256_mul_ps(_mm256_mul_ps(half, v), _mm256_add_ps(one, simd::tanh(inner)));
    } else if constexpr (kind == Activation::QuickGelu) {
        const __m256 e = simd::exp(_mm256_mul_ps(_mm256_set1_ps(-1.702f), v));
        return _mm256_div_ps(v, _mm256_add_ps(one, e));
    } else {
        const __m256 e = simd::exp(_mm256_sub_ps(_mm256_setzero_ps(), v));
        return _mm256_div_ps(v, _mm256_add_ps(one, e));
    }
}

template <Activation kind>
QS_AVX2 void activate_span_avx2(float* x, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) _mm256_storeu_ps(x + i, activate<kind>(_mm256_loadu_ps(x + i)));
    if (i < count) {
        // Pad the tail into one vector so every element takes the same path.
        alignas(32) float tail[8] = {};
        std::copy(x + i, x + count, tail);
        _mm256_store_ps(tail, activate<kind>(_mm256_load_ps(tail)));
        // Only the real elements go back. The zero padding is computed along with them and
        // dropped, so nothing past x + count is read or written.
        std::copy(tail, tail + (count - i), x + i);
    }
}

// The exact GELU on sixteen floats at a time; the tail through masked lanes, so
// every element takes the same path.
QS_AVX512 void gelu_erf_span_avx512(float* x, size_t count) {
    for (size_t i = 0; i < count; i += 16) {
        // The low count − i bits in the last step: for count 20 the second step has four lanes,
        // 0xF. Masked lanes are neither read from nor written to memory.
        const auto lanes =
            static_cast<__mmask16>(count - i >= 16 ? 0xFFFF : (1u << (count - i)) - 1);
        _mm512_mask_storeu_ps(x + i, lanes, simd::gelu_erf(_mm512_maskz_loadu_ps(lanes, x + i)));
    }
}

// The exact GELU in the family's widest form.
template <KernelFamily family>
void gelu_erf_span(float* x, size_t count) {
    if constexpr (family == KernelFamily::Avx512) {
        gelu_erf_span_avx512(x, count);
    } else {
        activate_span_avx2<Activation::GeluErf>(x, count);
    }
}

// Gate and up tails are padded separately, so the last few products go through the same vector
// code as the rest.
QS_AVX2 void silu_multiply_avx2(float* gate, const float* up, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        _mm256_storeu_ps(gate + i,
                         _mm256_mul_ps(activate<Activation::Silu>(_mm256_loadu_ps(gate + i)),
                                       _mm256_loadu_ps(up + i)));
    }
    if (i < count) {
        alignas(32) float tail[8] = {}, tail_up[8] = {};
        std::copy(gate + i, gate + count, tail);
        std::copy(up + i, up + count, tail_up);
        _mm256_store_ps(tail, _mm256_mul_ps(activate<Activation::Silu>(_mm256_load_ps(tail)),
                                            _mm256_load_ps(tail_up)));
        std::copy(tail, tail + (count - i), gate + i);
    }
}

// silu_multiply on sixteen floats at a time, through a refined reciprocal:
// the division is the slowest step of the eight-float form.
QS_AVX512 void silu_multiply_avx512(float* gate, const float* up, size_t count) {
    const __m512 one = _mm512_set1_ps(1.0f), two = _mm512_set1_ps(2.0f);
    for (size_t i = 0; i < count; i += 16) {
        const auto lanes =
            static_cast<__mmask16>(count - i >= 16 ? 0xFFFF : (1u << (count - i)) - 1);
        const __m512 g = _mm512_maskz_loadu_ps(lanes, gate + i);
        const __m512 d = _mm512_add_ps(one, simd::exp(_mm512_sub_ps(_mm512_setzero_ps(), g)));
        // The estimate r of 1/d is good to about 14 bits, and r·(2 − d·r) roughly squares its
        // relative error. With d = 4 and r = 0.2499, d·r is 0.9996 and the step gives 0.2499 ·
        // 1.0004 = 0.24999996. Lanes past the end have g = 0 and so d = 2, which is harmless.
        const __m512 r = _mm512_rcp14_ps(d);
        const __m512 inverse = _mm512_mul_ps(r, _mm512_fnmadd_ps(d, r, two));  // one Newton step
        _mm512_mask_storeu_ps(
            gate + i, lanes,
            _mm512_mul_ps(_mm512_mul_ps(g, inverse), _mm512_maskz_loadu_ps(lanes, up + i)));
    }
}

// body(begin, end) over [0, count) in chunks on the pool; a decoder step's
// few thousand elements stay on the calling thread.
template <typename Body>
void in_element_chunks(size_t count, Body&& body) {
    // Rounded up so that a partial chunk counts: 40000 elements make 3 chunks, the last holding
    // elements 32768 to 39999. The min below is what ends that chunk at count, and a count of zero
    // gives no chunks at all.
    const size_t chunks = (count + kElementChunk - 1) / kElementChunk;
    // The thread count is asked for 16 times the element count, weighting an element of an
    // activation above a plain one.
    platform::parallel_ranges(
        chunks, platform::threads_for(count * 16), [&](size_t first, size_t last) {
            body(first * kElementChunk, std::min(count, last * kElementChunk));
        });
}

template <Activation kind>
void activate_avx2(float* x, size_t count) {
    in_element_chunks(
        count, [&](size_t begin, size_t end) { activate_span_avx2<kind>(x + begin, end - begin); });
}

QS_AVX2 void softmax_row_avx2(float* row, size_t width) {
    // The maximum is found before exp_shifted runs. The rest relies on that call leaving the
    // shifted exponentials in row and returning their sum.
    const float sum = simd::exp_shifted(row, width, simd::max_of(row, width));
    size_t i = 0;
    const __m256 inverse = _mm256_set1_ps(1.0f / sum);
    for (; i + 8 <= width; i += 8) {
        _mm256_storeu_ps(row + i, _mm256_mul_ps(_mm256_loadu_ps(row + i), inverse));
    }
    // The tail divides where the vectors multiply by the reciprocal, so equal inputs may differ in
    // the last bit between the two parts.
    for (; i < width; ++i) row[i] /= sum;
}

// Callers wanting a division pass the reciprocal, so a row costs one division and otherwise
// multiplications.
QS_AVX2 void scale_row_avx2(float* row, size_t width, float factor) {
    const __m256 f = _mm256_set1_ps(factor);
    size_t i = 0;
    for (; i + 8 <= width; i += 8)
        _mm256_storeu_ps(row + i, _mm256_mul_ps(_mm256_loadu_ps(row + i), f));
    for (; i < width; ++i) row[i] *= factor;
}

QS_AVX2 void add_row_avx2(float* into, const float* row, size_t width) {
    size_t i = 0;
    for (; i + 8 <= width; i += 8) {
        _mm256_storeu_ps(into + i,
                         _mm256_add_ps(_mm256_loadu_ps(into + i), _mm256_loadu_ps(row + i)));
    }
    for (; i < width; ++i) into[i] += row[i];
}

// ---- the vector forms, for the AVX2 family and the AVX-512 one ---------------

template <KernelFamily family>
void layer_norm_fast(float* x, const float* residual, size_t rows, size_t width, const float* gamma,
                     const float* beta, float eps) {
    // The row function is fixed at compile time by the family. Both have the same signature and
    // contract, so the loop below serves either.
    constexpr auto norm =
        family == KernelFamily::Avx512 ? layer_norm_row_avx512 : layer_norm_row_avx2;
    platform::parallel_ranges(rows, platform::threads_for_elements(rows * width),
                              [&](size_t begin, size_t end) {
                                  for (size_t r = begin; r < end; ++r) {
                                      // A null residual has to stay null: offsetting it by r ·
                                      // width would produce a pointer that passes the row
                                      // function's null test for every row but the first.
                                      norm(x + r * width, residual ? residual + r * width : nullptr,
                                           width, gamma, beta, eps);
                                  }
                              });
}

void rms_norm_fast(float* x, size_t rows, size_t width, const float* weight, float eps) {
    platform::parallel_ranges(rows, platform::threads_for_elements(rows * width),
                              [&](size_t begin, size_t end) {
                                  for (size_t r = begin; r < end; ++r)
                                      rms_norm_row_avx2(x + r * width, width, weight, eps);
                              });
}

template <KernelFamily family>
void gelu_erf_fast(float* x, size_t count) {
    in_element_chunks(
        count, [&](size_t begin, size_t end) { gelu_erf_span<family>(x + begin, end - begin); });
}

// Gate and up are cut at the same offsets, so each chunk multiplies matching elements.
template <KernelFamily family>
void silu_multiply_fast(float* gate, const float* up, size_t count) {
    constexpr auto multiply =
        family == KernelFamily::Avx512 ? silu_multiply_avx512 : silu_multiply_avx2;
    in_element_chunks(
        count, [&](size_t begin, size_t end) { multiply(gate + begin, up + begin, end - begin); });
}

// Works on the calling thread, unlike the whole-array entries that go through in_element_chunks.
// Only the exact GELU has a wider form for AVX-512; the other activations use their eight-float
// form in both families.
template <KernelFamily family>
void activate_span_fast(Activation activation, float* x, size_t count) {
    switch (activation) {
        case Activation::None:
            return;
        case Activation::GeluErf:
            return gelu_erf_span<family>(x, count);
        case Activation::GeluTanh:
            return activate_span_avx2<Activation::GeluTanh>(x, count);
        case Activation::Silu:
            return activate_span_avx2<Activation::Silu>(x, count);
        case Activation::QuickGelu:
            return activate_span_avx2<Activation::QuickGelu>(x, count);
    }
}

void softmax_rows_fast(float* x, size_t rows, size_t width) {
    platform::parallel_ranges(rows, platform::threads_for_elements(rows * width),
                              [&](size_t begin, size_t end) {
                                  for (size_t r = begin; r < end; ++r)
                                      softmax_row_avx2(x + r * width, width);
                              });
}

void mean_pool_masked_fast(const float* hidden, const uint32_t* mask, size_t batch, size_t seq,
                           size_t width, float* out) {
    // One task per sequence, each writing only its own row of out, so the tasks need no locking.
    // The work estimate counts masked tokens too, although they are skipped.
    platform::parallel_for(batch, platform::threads_for_elements(batch * seq * width),
                           [&](size_t b) {
                               float* pooled = out + b * width;
                               std::fill(pooled, pooled + width, 0.0f);
                               float count = 0;
                               for (size_t t = 0; t < seq; ++t) {
                                   if (mask[b * seq + t] == 0) continue;
                                   count += 1;
                                   add_row_avx2(pooled, hidden + (b * seq + t) * width, width);
                               }
                               // A fully masked sequence multiplies a zero row by about 1e9 and
                               // stays zero, matching the reference.
                               scale_row_avx2(pooled, width, 1.0f / std::max(count, 1e-9f));
                           });
}

void l2_normalize_fast(float* x, size_t rows, size_t width) {
    platform::parallel_ranges(
        rows, platform::threads_for_elements(rows * width), [&](size_t begin, size_t end) {
            for (size_t r = begin; r < end; ++r) {
                float* row = x + r * width;
                // The floor bounds the reciprocal at about 1e12, so a zero row stays zero.
                const float norm = std::max(std::sqrt(simd::dot(row, row, width)), 1e-12f);
                scale_row_avx2(row, width, 1.0f / norm);
            }
        });
}

// ---- the table -------------------------------------------------------------

struct RowwiseKernels {
    // One entry per public function, with the same arguments. The dispatchers call through these
    // pointers without a null check, so a new entry has to be filled both in fast_rowwise_kernels
    // and in the reference table of choose_rowwise_kernels.
    void (*layer_norm)(float*, const float*, size_t, size_t, const float*, const float*, float);
    void (*rms_norm)(float*, size_t, size_t, const float*, float);
    void (*gelu_erf)(float*, size_t);
    void (*gelu_tanh)(float*, size_t);
    void (*silu)(float*, size_t);
    void (*silu_multiply)(float*, const float*, size_t);
    void (*quick_gelu)(float*, size_t);
    void (*activate_span)(Activation, float*, size_t);
    void (*softmax_rows)(float*, size_t, size_t);
    void (*mean_pool_masked)(const float*, const uint32_t*, size_t, size_t, size_t, float*);
    void (*l2_normalize)(float*, size_t, size_t);
};

// Entries without a family argument are the same AVX2 code for both families. Designated
// initialisers must follow the order of the struct's members, and one left out would be a null
// pointer.
template <KernelFamily family>
constexpr RowwiseKernels fast_rowwise_kernels{
    .layer_norm = layer_norm_fast<family>,
    .rms_norm = rms_norm_fast,
    .gelu_erf = gelu_erf_fast<family>,
    .gelu_tanh = activate_avx2<Activation::GeluTanh>,
    .silu = activate_avx2<Activation::Silu>,
    .silu_multiply = silu_multiply_fast<family>,
    .quick_gelu = activate_avx2<Activation::QuickGelu>,
    .activate_span = activate_span_fast<family>,
    .softmax_rows = softmax_rows_fast,
    .mean_pool_masked = mean_pool_masked_fast,
    .l2_normalize = l2_normalize_fast,
};

// KernelTable calls this once per family while it is being built. The choice rests on the family
// in the features it is given, and Scalar falls through to the reference versions below.
RowwiseKernels choose_rowwise_kernels(const CpuFeatures& features) {
    switch (features.family) {
        case KernelFamily::Avx512:
            return fast_rowwise_kernels<KernelFamily::Avx512>;
        case KernelFamily::Avx2:
            return fast_rowwise_kernels<KernelFamily::Avx2>;
        case KernelFamily::Scalar:
            break;
    }
    return {
        .layer_norm = reference::layer_norm,
        .rms_norm = reference::rms_norm,
        .gelu_erf = reference::gelu_erf,
        .gelu_tanh = reference::gelu_tanh,
        .silu = reference::silu,
        .silu_multiply = reference::silu_multiply,
        .quick_gelu = reference::quick_gelu,
        .activate_span = reference::activate_span,
        .softmax_rows = reference::softmax_rows,
        .mean_pool_masked = reference::mean_pool_masked,
        .l2_normalize = reference::l2_normalize,
    };
}

// The table is built on the first call, and the language makes that initialisation safe between
// threads. Later calls only load the active pointer. A change of limit moves that pointer and
// leaves the stored tables as they are, so a kernel already running finishes undisturbed and the
// next call sees the new choice.
const RowwiseKernels& rowwise() {
    static const KernelTable<RowwiseKernels> table(choose_rowwise_kernels);
    return *table;
}

}  // namespace

// ---- dispatchers --------------------------------------------------------------

void layer_norm(float* x, const float* residual, size_t rows, size_t width, const float* gamma,
                const float* beta, float eps) {
    // The dispatchers look the table up on every call instead of keeping a pointer, so that a
    // change of the kernel limit takes effect at once.
    rowwise().layer_norm(x, residual, rows, width, gamma, beta, eps);
}

void rms_norm(float* x, size_t rows, size_t width, const float* weight, float eps) {
    rowwise().rms_norm(x, rows, width, weight, eps);
}

void gelu_erf(float* x, size_t count) {
    rowwise().gelu_erf(x, count);
}

void gelu_tanh(float* x, size_t count) {
    rowwise().gelu_tanh(x, count);
}

void silu(float* x, size_t count) {
    rowwise().silu(x, count);
}

void silu_multiply(float* gate, const float* up, size_t count) {
    // Results may differ in the last bits between families, as the AVX-512 form uses a refined
    // reciprocal in place of a division.
    rowwise().silu_multiply(gate, up, count);
}

void quick_gelu(float* x, size_t count) {
    rowwise().quick_gelu(x, count);
}

void activate_span(Activation activation, float* x, size_t count) {
    rowwise().activate_span(activation, x, count);
}

void softmax_rows(float* x, size_t rows, size_t width) {
    rowwise().softmax_rows(x, rows, width);
}

void mean_pool_masked(const float* hidden, const uint32_t* mask, size_t batch, size_t seq,
                      size_t width, float* out) {
    // out needs no clearing beforehand, since each version zeroes a pooled row before adding to
    // it.
    rowwise().mean_pool_masked(hidden, mask, batch, seq, width, out);
}

void l2_normalize(float* x, size_t rows, size_t width) {
    rowwise().l2_normalize(x, rows, width);
}

}  // namespace app_lib::ml
