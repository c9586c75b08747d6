// The AVX-512 VNNI tile kernel of the 8-bit products (int8_gemm.h): twelve
// activation rows × a panel of 32 outputs in 24 accumulators. Each quad of
// inputs loads the panel's two vectors of codes once and meets every row's
// four codes broadcast; a run's integer sums start from −128 × its weight
// codes' sums (the activation codes carry +128) and are scaled into y once.
#include "ml/int8_tiles.h"

#include <algorithm>
#include <cstring>

#include "ml/simd_math.h"

namespace app_lib::ml::int8 {
namespace {

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512dq,avx512vl,avx512vnni,avx2,fma,f16c")

constexpr size_t kQuadsPerRun = Int8Matrix::kRun / 4;
// Bytes of the panel fetched ahead of the quad being multiplied: the
// processor's own prefetch stops at each page of it.
constexpr size_t kPanelAhead = 2048;

// acc + the products of a's unsigned and w's signed bytes, four to a lane. In
// assembly: GCC 12 copies the accumulator of the intrinsic through another
// register (and the stack) at every use.
inline __m512i dot_add(__m512i acc, __m512i a, __m512i w) {
    __asm__("vpdpbusd %[w], %[a], %[acc]" : [acc] "+v"(acc) : [a] "v"(a), [w] "v"(w));
    return acc;
}

__mmask16 first_lanes(size_t n) {
    return n >= 16 ? __mmask16{0xFFFF} : static_cast<__mmask16>((1u << n) - 1);
}

// What a run's scaled sums are added to: what the run before left, or (the
// first run) the bias and perhaps the residual.
enum class Start { Accumulate, Bias, BiasAndResidual };

constexpr float kNoBias[Int8Matrix::kPanelWidth] = {};

// Where a run's sums go: y, or a buffer of the tile's own for all but the last
// run of a tile whose y streams past the caches (then whole, its rows
// 64-byte aligned), written with non-temporal stores.
struct Sink {
    float* to;
    size_t ld;
    const float* earlier;  // what the run before left
    size_t earlier_ld;
};

// Branch-free within the tile, so that the accumulators stay in their
// registers: rows past the tile's own store nothing.
template <Start kStart, bool kStream>
inline void store_run(const Tile& t, const float* x_scales, const __m512i (&acc)[kTileRows][2],
                      const Sink& sink) {
    const float* weight_scales = t.w->scales(t.panel);
    const float* bias = t.bias != nullptr ? t.bias : kNoBias;
    const __mmask16 columns[2] = {first_lanes(t.cols), first_lanes(t.cols > 16 ? t.cols - 16 : 0)};
    const __m512 scales[2] = {_mm512_loadu_ps(weight_scales), _mm512_loadu_ps(weight_scales + 16)};
    const __m512 biases[2] = {_mm512_maskz_loadu_ps(columns[0], bias),
                              _mm512_maskz_loadu_ps(columns[1], bias + 16)};
#pragma GCC unroll 12
    for (size_t r = 0; r < kTileRows; ++r) {
        const bool present = r < t.rows;
        const __m512 x_scale = _mm512_set1_ps(x_scales[r * t.x_runs]);
        float* y = sink.to + r * sink.ld;
#pragma GCC unroll 2
        for (size_t v = 0; v < 2; ++v) {
            const __mmask16 mask = present ? columns[v] : 0;
            __m512 base = biases[v];
            if constexpr (kStart == Start::Accumulate) {
                base = _mm512_maskz_loadu_ps(mask, sink.earlier + r * sink.earlier_ld + 16 * v);
            } else if constexpr (kStart == Start::BiasAndResidual) {
                base = _mm512_add_ps(base,
                                     _mm512_maskz_loadu_ps(mask, t.residual + r * t.ldy + 16 * v));
            }
            const __m512 scale = _mm512_mul_ps(x_scale, scales[v]);
            const __m512 value = _mm512_fmadd_ps(_mm512_cvtepi32_ps(acc[r][v]), scale, base);
            if constexpr (kStream) {
                _mm512_stream_ps(y + 16 * v, value);
            } else {
                _mm512_mask_storeu_ps(y + 16 * v, mask, value);
            }
        }
    }
}

template <bool kStream>
inline void finish_run(const Tile& t, size_t g, const float* x_scales,
                       const __m512i (&acc)[kTileRows][2], const Sink& sink) {
    if (g != 0) {
        store_run<Start::Accumulate, kStream>(t, x_scales, acc, sink);
    } else if (t.residual != nullptr) {
        store_run<Start::BiasAndResidual, kStream>(t, x_scales, acc, sink);
    } else {
        store_run<Start::Bias, kStream>(t, x_scales, acc, sink);
    }
}

// The tile's twelve rows are read from the one stream of their codes, so that
// the loop keeps its pointers and all 24 accumulators in registers; rows past
// the tile's own are the zero padding of Int8Rows, computed and not stored.
__attribute__((flatten)) void tile_rows(const Tile& t) {
    static_assert(kTileRows == 12);
    constexpr size_t kQuadBytes = 4 * kTileRows;
    const int8_t* panel = t.w->panel(t.panel);
    const size_t quads = t.w->quads();
    alignas(64) float partial[kTileRows * Int8Matrix::kPanelWidth];
    for (size_t g = t.first_run; g < t.last_run; ++g) {
        const int32_t* shift = t.w->shift_sums(t.panel) + g * 32;
        __m512i acc[kTileRows][2];
#pragma GCC unroll 12
        for (size_t r = 0; r < kTileRows; ++r) {
            acc[r][0] = _mm512_loadu_si512(shift);
            acc[r][1] = _mm512_loadu_si512(shift + 16);
        }
        const size_t q0 = g * kQuadsPerRun, q1 = std::min(quads, q0 + kQuadsPerRun);
        const int8_t* x = t.x + kQuadBytes * q0;
        const int8_t* w = panel + 128 * q0;
        for (size_t q = q0; q < q1; ++q, w += 128, x += kQuadBytes) {
            _mm_prefetch(reinterpret_cast<const char*>(w + kPanelAhead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(w + kPanelAhead + 64), _MM_HINT_T0);
            const __m512i w0 = _mm512_load_si512(w);
            const __m512i w1 = _mm512_load_si512(w + 64);
#pragma GCC unroll 12
            for (size_t r = 0; r < kTileRows; ++r) {
                int32_t four;
                std::memcpy(&four, x + 4 * r, 4);
                const __m512i a = _mm512_set1_epi32(four);
                acc[r][0] = dot_add(acc[r][0], a, w0);
                acc[r][1] = dot_add(acc[r][1], a, w1);
            }
        }
        const float* x_scales = t.x_scales + g;
        if (!t.stream) {
            finish_run<false>(t, g, x_scales, acc, {t.y, t.ldy, t.y, t.ldy});
        } else if (g + 1 < t.last_run) {
            finish_run<false>(t, g, x_scales, acc, {partial, 32, partial, 32});
        } else {
            finish_run<true>(t, g, x_scales, acc, {t.y, t.ldy, partial, 32});
        }
    }
}

#pragma GCC pop_options

}  // namespace

void tile_vnni(const Tile& tile) {
    tile_rows(tile);
}

}  // namespace app_lib::ml::int8
