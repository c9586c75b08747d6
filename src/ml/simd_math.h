// AVX2/FMA building blocks shared by the kernels: horizontal sums, exp, tanh and
// the exact GELU on eight floats, and exp, 2^x and the GELU on sixteen for the
// AVX-512 kernels. Only for functions compiled with the matching target
// attribute and reached after run-time CPU detection.
#pragma once

// GCC 12's AVX-512 header reads its own undefined placeholder vectors (GCC bug
// 105593), which -Wuninitialized reports at every use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#define QS_AVX2 __attribute__((target("avx2,fma,f16c")))
#define QS_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx2,fma,f16c")))

namespace app_lib::ml::simd {

QS_AVX2 inline float horizontal_sum(__m256 v) {
    const __m128 folded = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 pairs = _mm_add_ps(folded, _mm_movehl_ps(folded, folded));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_movehdup_ps(pairs)));
}

QS_AVX2 inline float horizontal_max(__m256 v) {
    const __m128 folded = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 pairs = _mm_max_ps(folded, _mm_movehl_ps(folded, folded));
    return _mm_cvtss_f32(_mm_max_ss(pairs, _mm_movehdup_ps(pairs)));
}

// Cephes-style exp: relative error about 2e-7 over the float range; inputs below
// -88 give about 1e-38 rather than 0, which no sum of ours can tell apart.
QS_AVX2 inline __m256 exp(__m256 x) {
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-88.3762626647949f)),
                      _mm256_set1_ps(88.3762626647949f));
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    x = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    x = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), x);
    __m256 y = _mm256_set1_ps(1.9875691500e-4f);
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(1.3981999507e-3f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(8.3334519073e-3f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(4.1665795894e-2f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(1.6666665459e-1f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(5.0000001201e-1f));
    y = _mm256_fmadd_ps(y, _mm256_mul_ps(x, x), _mm256_add_ps(x, _mm256_set1_ps(1.0f)));
    const __m256i exponent =
        _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(y, _mm256_castsi256_ps(exponent));
}

// The same exp on sixteen floats.
QS_AVX512 inline __m512 exp(__m512 x) {
    x = _mm512_min_ps(_mm512_max_ps(x, _mm512_set1_ps(-88.3762626647949f)),
                      _mm512_set1_ps(88.3762626647949f));
    const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f)),
                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    x = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), x);
    x = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), x);
    __m512 y = _mm512_set1_ps(1.9875691500e-4f);
    y = _mm512_fmadd_ps(y, x, _mm512_set1_ps(1.3981999507e-3f));
    y = _mm512_fmadd_ps(y, x, _mm512_set1_ps(8.3334519073e-3f));
    y = _mm512_fmadd_ps(y, x, _mm512_set1_ps(4.1665795894e-2f));
    y = _mm512_fmadd_ps(y, x, _mm512_set1_ps(1.6666665459e-1f));
    y = _mm512_fmadd_ps(y, x, _mm512_set1_ps(5.0000001201e-1f));
    y = _mm512_fmadd_ps(y, _mm512_mul_ps(x, x), _mm512_add_ps(x, _mm512_set1_ps(1.0f)));
    const __m512i exponent =
        _mm512_slli_epi32(_mm512_add_epi32(_mm512_cvtps_epi32(n), _mm512_set1_epi32(127)), 23);
    return _mm512_mul_ps(y, _mm512_castsi512_ps(exponent));
}

QS_AVX2 inline __m256 tanh(__m256 x) {
    // tanh(x) = 1 - 2 / (exp(2x) + 1), exact at both saturated ends.
    const __m256 e = exp(_mm256_add_ps(x, x));
    const __m256 one = _mm256_set1_ps(1.0f);
    return _mm256_sub_ps(one, _mm256_div_ps(_mm256_set1_ps(2.0f), _mm256_add_ps(e, one)));
}

// Horner's rule over coefficients[0] + coefficients[1] x + …
template <size_t N>
QS_AVX2 inline __m256 polynomial(__m256 x, const float (&coefficients)[N]) {
    __m256 y = _mm256_set1_ps(coefficients[N - 1]);
#pragma GCC unroll 8
    for (size_t i = 2; i <= N; ++i) y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(coefficients[N - i]));
    return y;
}

template <size_t N>
QS_AVX512 inline __m512 polynomial(__m512 x, const float (&coefficients)[N]) {
    __m512 y = _mm512_set1_ps(coefficients[N - 1]);
#pragma GCC unroll 8
    for (size_t i = 2; i <= N; ++i) y = _mm512_fmadd_ps(y, x, _mm512_set1_ps(coefficients[N - i]));
    return y;
}

// 2^f on [−1/2, 1/2], relative error below 8e-8, the float's own rounding
// (near-minimax, fitted at Chebyshev nodes).
inline constexpr float kExp2Fraction[] = {1.000000000e+00f, 6.931471825e-01f, 2.402265072e-01f,
                                          5.550327152e-02f, 9.618056938e-03f, 1.340042800e-03f,
                                          1.546144485e-04f};

// 2^w for w ≤ 0 down to −126: the fraction's polynomial with n added to its
// exponent bits.
QS_AVX2 inline __m256 exp2_nonpositive(__m256 w) {
    const __m256 n = _mm256_round_ps(w, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256 y = polynomial(_mm256_sub_ps(w, n), kExp2Fraction);
    return _mm256_castsi256_ps(
        _mm256_add_epi32(_mm256_castps_si256(y), _mm256_slli_epi32(_mm256_cvtps_epi32(n), 23)));
}

// 2^w for finite w ≤ 128; scalef takes what falls below the float range to 0.
QS_AVX512 inline __m512 exp2(__m512 w) {
    const __m512 n = _mm512_roundscale_ps(w, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    return _mm512_scalef_ps(polynomial(_mm512_sub_ps(w, n), kExp2Fraction), n);
}

// The exact GELU, x Φ(x), as max(x, 0) − |x| Φ(−|x|): one rounding at the end
// on either side of zero. Φ(−a) = ½ erfc(a/√2) = t P(t) exp(−a²/2) with
// t = 1 / (1 + p a), P fitted for this form (the shape of Abramowitz and Stegun
// 7.1.26, refitted so that the GELU's own error is near-minimax): the GELU is
// within 1.3e-7 of a double-precision one, relative past magnitude 1. Past
// |x| = 12.5 it is taken as max(x, 0) (Φ(−12.5) ≈ 4e-36), which keeps the
// exponentials in range and the results out of subnormals; infinities give
// +∞ and 0, NaN stays NaN.
inline constexpr float kGeluCut = 12.5f;
inline constexpr float kGeluP = 0.4f * 0.70710678118654752f;
inline constexpr float kGeluTail[] = {0.5f * 2.3402000030e-01f, 0.5f * 1.4841575450e-01f,
                                      0.5f * 5.0231721048e-01f, 0.5f * -4.1384278266e-01f,
                                      0.5f * 7.3605054338e-01f, 0.5f * -2.0696120563e-01f};
inline constexpr float kMinusHalfLog2e = -0.72134752044448170f;

// t ≈ 1 / d through the 12-bit reciprocal estimate and one Newton step. Of
// min(|x|, cut) and max(0, x) the second operand wins ties and NaNs: NaN meets
// the cut's zero tail and comes back from max, and −0 stays −0.
QS_AVX2 inline __m256 gelu_erf(__m256 x) {
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 a =
        _mm256_min_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), x), _mm256_set1_ps(kGeluCut));
    const __m256 d = _mm256_fmadd_ps(_mm256_set1_ps(kGeluP), a, one);
    const __m256 r = _mm256_rcp_ps(d);
    const __m256 t = _mm256_fmadd_ps(r, _mm256_fnmadd_ps(d, r, one), r);
    const __m256 e =
        exp2_nonpositive(_mm256_mul_ps(_mm256_mul_ps(a, a), _mm256_set1_ps(kMinusHalfLog2e)));
    const __m256 tail = _mm256_and_ps(_mm256_cmp_ps(a, _mm256_set1_ps(kGeluCut), _CMP_LT_OQ),
                                      _mm256_mul_ps(_mm256_mul_ps(polynomial(t, kGeluTail), t), e));
    return _mm256_fnmadd_ps(a, tail, _mm256_max_ps(_mm256_setzero_ps(), x));
}

// The same on sixteen floats, t through the 14-bit estimate.
QS_AVX512 inline __m512 gelu_erf(__m512 x) {
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512 a = _mm512_min_ps(_mm512_abs_ps(x), _mm512_set1_ps(kGeluCut));
    const __m512 d = _mm512_fmadd_ps(_mm512_set1_ps(kGeluP), a, one);
    const __m512 r = _mm512_rcp14_ps(d);
    const __m512 t = _mm512_fmadd_ps(r, _mm512_fnmadd_ps(d, r, one), r);
    const __m512 e = exp2(_mm512_mul_ps(_mm512_mul_ps(a, a), _mm512_set1_ps(kMinusHalfLog2e)));
    const __m512 tail =
        _mm512_maskz_mul_ps(_mm512_cmp_ps_mask(a, _mm512_set1_ps(kGeluCut), _CMP_LT_OQ),
                            _mm512_mul_ps(polynomial(t, kGeluTail), t), e);
    return _mm512_fnmadd_ps(a, tail, _mm512_max_ps(_mm512_setzero_ps(), x));
}

// The largest of x[0..n) (−∞ when n is 0).
QS_AVX2 inline float max_of(const float* x, size_t n) {
    __m256 max_v = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
    size_t i = 0;
    for (; i + 8 <= n; i += 8) max_v = _mm256_max_ps(max_v, _mm256_loadu_ps(x + i));
    float max = horizontal_max(max_v);
    for (; i < n; ++i) max = std::max(max, x[i]);
    return max;
}

// x[i] = exp(x[i] − shift) over x[0..n); returns their sum (a softmax's
// numerators and denominator).
QS_AVX2 inline float exp_shifted(float* x, size_t n, float shift) {
    const __m256 shift_v = _mm256_set1_ps(shift);
    __m256 sum_v = _mm256_setzero_ps();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 e = exp(_mm256_sub_ps(_mm256_loadu_ps(x + i), shift_v));
        _mm256_storeu_ps(x + i, e);
        sum_v = _mm256_add_ps(sum_v, e);
    }
    float sum = horizontal_sum(sum_v);
    for (; i < n; ++i) {
        x[i] = std::exp(x[i] - shift);
        sum += x[i];
    }
    return sum;
}

QS_AVX2 inline float dot(const float* a, const float* b, size_t n) {
    __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
        acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), acc1);
    }
    for (; i + 8 <= n; i += 8) {
        acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
    }
    float sum = horizontal_sum(_mm256_add_ps(acc0, acc1));
    for (; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

}  // namespace app_lib::ml::simd
