// 8-bit products of the encoders' linear layers: the weights' rounding at load,
// the activations' rounding per product, the AVX2 tile kernel, the driver that
// spreads a product over the kernel pool, and the scalar reference. The AVX-512
// VNNI tile kernel is in int8_gemm_vnni.cpp.
//
// The driver cuts the activation rows into blocks and the panels into runs, a
// few pieces per thread; a piece takes each panel against each tile of its
// rows (multiply_piece).
#include "ml/int8_gemm.h"

#include "ml/int8_tiles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "ml/dequantize.h"
#include "ml/kernel_table.h"
#include "ml/simd_math.h"
#include "platform/parallel.h"

namespace app_lib::ml {
namespace {

constexpr size_t kWidth = Int8Matrix::kPanelWidth;
constexpr size_t kRun = Int8Matrix::kRun;

size_t ceil_div(size_t a, size_t b) {
    return (a + b - 1) / b;
}

int8_t round_code(float value) {
    return static_cast<int8_t>(std::clamp(std::nearbyint(value), -127.0f, 127.0f));
}

// Where the codes of a run go: each quad's four after the one before, `stride`
// bytes on.
struct QuadSink {
    int8_t* codes;
    size_t stride;

    int8_t& operator[](size_t j) const { return codes[j / 4 * stride + j % 4]; }
    int8_t* quad(size_t j) const { return codes + j / 4 * stride; }
};

// A run of Signed or Shifted codes (the codes plus `offset`), and one of
// ZeroPoint codes.
using RoundRun = void (*)(const float*, size_t, int8_t, float&, const QuadSink&);
using RoundRange = void (*)(const float*, size_t, float&, int32_t&, const QuadSink&);

// A family's 8-bit kernels, chosen together: the tile kernel of its products
// (none: the scalar reference product), the activations' codes it takes, and
// the roundings of runs of each kind of codes.
struct Int8Kernels {
    int8::TileKernel tile;
    Int8Codes codes;
    RoundRun round_run;
    RoundRange round_range;
};

const Int8Kernels& int8_kernels();

}  // namespace

void Int8Matrix::Free::operator()(int8_t* data) const {
    std::free(data);
}

Result<Int8Matrix> Int8Matrix::quantize(const Tensor& weight) {
    const Tensor* one[] = {&weight};
    return quantize(one);
}

Result<Int8Matrix> Int8Matrix::quantize(std::span<const Tensor* const> weights) {
    auto shape = stacked_shape(weights, "quantize");
    if (!shape) return fail(shape.error());
    const size_t out = shape->out, in = shape->in;
    Int8Matrix matrix;
    matrix.out_ = out;
    matrix.in_ = in;
    const size_t panel_bytes = matrix.quads() * kWidth * 4;
    const size_t bytes = std::max<size_t>(64, ceil_div(matrix.panels() * panel_bytes, 64) * 64);
    matrix.codes_.reset(static_cast<int8_t*>(std::aligned_alloc(64, bytes)));
    if (!matrix.codes_) return fail("no memory for a quantized weight of {} bytes", bytes);
    std::memset(matrix.codes_.get(), 0, bytes);
    matrix.scales_.assign(matrix.panels() * kWidth, 0.0f);
    matrix.shift_sums_.assign(matrix.panels() * matrix.runs() * kWidth, 0);
    matrix.code_sums_.assign(matrix.shift_sums_.size(), 0.0f);

    // The tensor and row of output n.
    const auto source_row = [&](size_t n) {
        for (const Tensor* weight : weights) {
            if (n < weight->dim(0)) return std::pair{weight, n};
            n -= weight->dim(0);
        }
        return std::pair{static_cast<const Tensor*>(nullptr), size_t{0}};
    };
    platform::parallel_for(matrix.panels(), platform::threads_for(out * in * 2), [&](size_t p) {
        std::vector<float> row(in);
        int8_t* panel = matrix.codes_.get() + p * panel_bytes;
        for (size_t c = 0; c < kWidth; ++c) {
            const auto [weight, index] = source_row(p * kWidth + c);
            if (weight == nullptr) break;
            const size_t row_bytes = storage_bytes(weight->dtype(), in);
            dequantize(weight->dtype(), weight->data() + index * row_bytes, row.data(), in);
            float amax = 0;
            for (float v : row) amax = std::max(amax, std::abs(v));
            const float inverse = amax > 0 ? 127.0f / amax : 0.0f;
            matrix.scales_[p * kWidth + c] = amax / 127.0f;
            const size_t at = p * matrix.runs() * kWidth;
            for (size_t k = 0; k < in; ++k) {
                const int8_t code = round_code(row[k] * inverse);
                panel[(k / 4 * kWidth + c) * 4 + k % 4] = code;
                matrix.shift_sums_[at + k / kRun * kWidth + c] -= 128 * code;
                matrix.code_sums_[at + k / kRun * kWidth + c] += code;
            }
        }
    });
    return matrix;
}

namespace {

// A run of `length` values: its scale, and codes (plus `offset`) for each.
void quantize_run(const float* x, size_t length, int8_t offset, float& scale,
                  const QuadSink& codes) {
    float amax = 0;
    for (size_t j = 0; j < length; ++j) amax = std::max(amax, std::abs(x[j]));
    scale = amax / 127.0f;
    const float inverse = amax > 0 ? 127.0f / amax : 0.0f;
    for (size_t j = 0; j < length; ++j) {
        codes[j] = static_cast<int8_t>(round_code(x[j] * inverse) + offset);
    }
}

// quantize_run on eight values at a time: the same products, rounded to nearest
// even as nearbyint is; the clamp is never needed, the largest being ±127.
QS_AVX2 void quantize_run_avx2(const float* x, size_t length, int8_t offset, float& scale,
                               const QuadSink& codes) {
    const size_t whole = length / 8 * 8;
    const __m256 sign = _mm256_set1_ps(-0.0f);
    __m256 amax_v = _mm256_setzero_ps();
    for (size_t j = 0; j < whole; j += 8) {
        amax_v = _mm256_max_ps(amax_v, _mm256_andnot_ps(sign, _mm256_loadu_ps(x + j)));
    }
    float amax = simd::horizontal_max(amax_v);
    for (size_t j = whole; j < length; ++j) amax = std::max(amax, std::abs(x[j]));
    scale = amax / 127.0f;
    const float inverse_value = amax > 0 ? 127.0f / amax : 0.0f;
    const __m256 inverse = _mm256_set1_ps(inverse_value);
    const __m128i shift = _mm_set1_epi8(offset);
    for (size_t j = 0; j < whole; j += 8) {
        const __m256i q = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(x + j), inverse));
        const __m128i words =
            _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
        const __m128i bytes = _mm_add_epi8(_mm_packs_epi16(words, words), shift);
        _mm_storeu_si32(codes.quad(j), bytes);
        _mm_storeu_si32(codes.quad(j + 4), _mm_srli_si128(bytes, 4));
    }
    for (size_t j = whole; j < length; ++j) {
        codes[j] = static_cast<int8_t>(round_code(x[j] * inverse_value) + offset);
    }
}

// The same on sixteen values at a time: vpmovsdb saturates as the AVX2 packs
// do, so the codes are the same.
QS_AVX512 void quantize_run_avx512(const float* x, size_t length, int8_t offset, float& scale,
                                   const QuadSink& codes) {
    const auto lanes = [&](size_t j) {
        return static_cast<__mmask16>(length - j >= 16 ? 0xFFFF : (1u << (length - j)) - 1);
    };
    // Four maxima in flight: the pass runs at the loads' pace.
    __m512 amax_v[4] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(),
                        _mm512_setzero_ps()};
    const size_t whole = length / 64 * 64;
    for (size_t j = 0; j < whole; j += 64) {
#pragma GCC unroll 4
        for (size_t k = 0; k < 4; ++k) {
            amax_v[k] = _mm512_max_ps(amax_v[k], _mm512_abs_ps(_mm512_loadu_ps(x + j + 16 * k)));
        }
    }
    for (size_t j = whole; j < length; j += 16) {
        amax_v[0] = _mm512_max_ps(amax_v[0], _mm512_abs_ps(_mm512_maskz_loadu_ps(lanes(j), x + j)));
    }
    const float amax = _mm512_reduce_max_ps(
        _mm512_max_ps(_mm512_max_ps(amax_v[0], amax_v[1]), _mm512_max_ps(amax_v[2], amax_v[3])));
    scale = amax / 127.0f;
    const float inverse_value = amax > 0 ? 127.0f / amax : 0.0f;
    const __m512 inverse = _mm512_set1_ps(inverse_value);
    const __m128i shift = _mm_set1_epi8(offset);
    const size_t sixteens = length / 16 * 16;
    // The sink's fields in registers: its stores could otherwise alias them,
    // and each quad's address would be reloaded and multiplied again.
    const size_t stride = codes.stride;
    int8_t* quad = codes.codes;
    for (size_t j = 0; j < sixteens; j += 16, quad += 4 * stride) {
        const __m512i q = _mm512_cvtps_epi32(_mm512_mul_ps(_mm512_loadu_ps(x + j), inverse));
        const __m128i bytes = _mm_add_epi8(_mm512_cvtsepi32_epi8(q), shift);
        _mm_storeu_si32(quad, bytes);
        _mm_storeu_si32(quad + stride, _mm_srli_si128(bytes, 4));
        _mm_storeu_si32(quad + 2 * stride, _mm_srli_si128(bytes, 8));
        _mm_storeu_si32(quad + 3 * stride, _mm_srli_si128(bytes, 12));
    }
    for (size_t j = sixteens; j < length; ++j) {
        codes[j] = static_cast<int8_t>(round_code(x[j] * inverse_value) + offset);
    }
}

// A ZeroPoint run's scale and zero point from its range [low, high] (zero
// within it), and the factor that takes a value to its step.
float set_range(float low, float high, float& scale, int32_t& zero_point) {
    constexpr auto kLargest = static_cast<float>(kUnsignedLimit);
    scale = (high - low) / kLargest;
    const float inverse = high > low ? kLargest / (high - low) : 0.0f;
    zero_point = static_cast<int32_t>(std::nearbyint(-low * inverse));
    return inverse;
}

uint8_t range_code(float value, float inverse, int32_t zero_point) {
    const auto code = static_cast<int32_t>(std::nearbyint(value * inverse)) + zero_point;
    return static_cast<uint8_t>(std::clamp(code, 0, kUnsignedLimit));
}

void quantize_range(const float* x, size_t length, float& scale, int32_t& zero_point,
                    const QuadSink& codes) {
    float low = 0, high = 0;
    for (size_t j = 0; j < length; ++j) {
        low = std::min(low, x[j]);
        high = std::max(high, x[j]);
    }
    const float inverse = set_range(low, high, scale, zero_point);
    for (size_t j = 0; j < length; ++j) {
        codes[j] = static_cast<int8_t>(range_code(x[j], inverse, zero_point));
    }
}

// quantize_range on eight values at a time, rounded to nearest even as
// nearbyint is. The least value is taken as the largest of their negations.
QS_AVX2 void quantize_range_avx2(const float* x, size_t length, float& scale, int32_t& zero_point,
                                 const QuadSink& codes) {
    const size_t whole = length / 8 * 8;
    const __m256 sign = _mm256_set1_ps(-0.0f);
    __m256 high_v = _mm256_setzero_ps(), low_v = _mm256_setzero_ps();  // of −x
    for (size_t j = 0; j < whole; j += 8) {
        const __m256 v = _mm256_loadu_ps(x + j);
        high_v = _mm256_max_ps(high_v, v);
        low_v = _mm256_max_ps(low_v, _mm256_xor_ps(v, sign));
    }
    float high = simd::horizontal_max(high_v), low = -simd::horizontal_max(low_v);
    for (size_t j = whole; j < length; ++j) {
        low = std::min(low, x[j]);
        high = std::max(high, x[j]);
    }
    const float inverse_value = set_range(low, high, scale, zero_point);
    const __m256 inverse = _mm256_set1_ps(inverse_value);
    const __m256i zero = _mm256_set1_epi32(zero_point);
    const __m256i largest = _mm256_set1_epi32(kUnsignedLimit);
    for (size_t j = 0; j < whole; j += 8) {
        __m256i q = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(x + j), inverse));
        q = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(q, zero), _mm256_setzero_si256()),
                             largest);
        const __m128i words =
            _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
        const __m128i bytes = _mm_packus_epi16(words, words);
        _mm_storeu_si32(codes.quad(j), bytes);
        _mm_storeu_si32(codes.quad(j + 4), _mm_srli_si128(bytes, 4));
    }
    for (size_t j = whole; j < length; ++j) {
        codes[j] = static_cast<int8_t>(range_code(x[j], inverse_value, zero_point));
    }
}

}  // namespace

void Int8Rows::resize(size_t rows, size_t in, Int8Codes codes) {
    rows_ = rows;
    in_ = in;
    codes_form_ = codes;
    runs_ = ceil_div(in, kRun);
    tile_bytes_ = ceil_div(ceil_div(in, 4) * 4 * kTileRows, 64) * 64;
    // Whole tiles of rows: the kernels read a tile's rows past the last as zeros.
    const size_t tiles = ceil_div(rows, kTileRows), whole = rows / kTileRows;
    codes_.resize(tiles * tile_bytes_);
    std::fill(codes_.begin() + static_cast<std::ptrdiff_t>(whole * tile_bytes_), codes_.end(), 0);
    scales_.resize(tiles * kTileRows * runs_);
    std::fill(scales_.begin() + static_cast<std::ptrdiff_t>(rows * runs_), scales_.end(), 0.0f);
    zero_points_.resize(scales_.size());
    std::fill(zero_points_.begin() + static_cast<std::ptrdiff_t>(rows * runs_), zero_points_.end(),
              0);
}

void Int8Rows::round_run(size_t m, size_t run, const float* values) {
    const size_t at = run * kRun, length = std::min(kRun, in_ - at);
    const QuadSink sink{code_at(m, at), 4 * kTileRows};
    float& scale = scales_[m * runs_ + run];
    int32_t& zero_point = zero_points_[m * runs_ + run];
    if (codes_form_ == Int8Codes::ZeroPoint) {
        int8_kernels().round_range(values, length, scale, zero_point, sink);
    } else {
        zero_point = codes_form_ == Int8Codes::Shifted ? 128 : 0;
        int8_kernels().round_run(values, length, static_cast<int8_t>(zero_point), scale, sink);
    }
    // The last run's quad padding.
    if (at + length != in_) return;
    for (size_t k = in_; k % 4 != 0; ++k) *code_at(m, k) = static_cast<int8_t>(zero_point);
}

void Int8Rows::round_rows(size_t begin, size_t end, const float* x, size_t ldx) {
    for (size_t m = begin; m < end; ++m) {
        for (size_t g = 0; g < runs_; ++g) round_run(m, g, x + m * ldx + g * kRun);
    }
}

int32_t Int8Rows::level(size_t m, size_t k) const {
    const int8_t stored = code(m, k);
    if (codes_form_ == Int8Codes::Signed) return stored;
    return int32_t{static_cast<uint8_t>(stored)} - zero_points(m)[k / kRun];
}

float Int8Rows::value(size_t m, size_t k) const {
    return static_cast<float>(level(m, k)) * scales(m)[k / kRun];
}

void Int8Rows::quantize(const float* x, size_t rows, size_t ldx, size_t in, Int8Codes codes) {
    resize(rows, in, codes);
    platform::parallel_ranges(rows, platform::threads_for_elements(rows * in),
                              [&](size_t begin, size_t end) { round_rows(begin, end, x, ldx); });
}

namespace int8 {
namespace {

// Rows are taken six at a time; each half of the panel (16 outputs, two
// vectors of eight) is met by them in turn.
constexpr size_t kAvx2Rows = 6;
static_assert(kTileRows % kAvx2Rows == 0);

QS_AVX2 __m256i column_mask(size_t valid) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(std::min<size_t>(valid, 8))),
                              lanes);
}

// Eight outputs of a row, or those of `mask` where they are not `whole`.
// Masked moves are slow on some processors (several times a plain one on Zen
// 3): only a ragged last panel takes them.
QS_AVX2 __m256 load_columns(const float* at, bool whole, __m256i mask) {
    return whole ? _mm256_loadu_ps(at) : _mm256_maskload_ps(at, mask);
}
QS_AVX2 void store_columns(float* at, bool whole, __m256i mask, __m256 value) {
    if (whole) {
        _mm256_storeu_ps(at, value);
    } else {
        _mm256_maskstore_ps(at, mask, value);
    }
}

// The sums of six rows' unsigned codes (`codes`, kTileRows rows a quad) against
// the sixteen outputs of a half panel, over `quads` quads (at least one), into
// `sums` (row r's at 16r): each row's four codes broadcast, times the panel's
// signed codes read from memory by vpmaddubsw, its pairs widened by vpmaddwd.
// In assembly, on named registers (the twelve sums in ymm0 … ymm11): GCC 12
// keeps some of them on the stack, and each step then waits on a store and a
// load.
QS_AVX2 void run_avx2(const int8_t* codes, const int8_t* panel, size_t quads, int32_t* sums) {
    // clang-format off
#define QS_ROW(r, lo, hi)                                 \
    "vpbroadcastd " #r "*4(%[codes]), %%ymm12\n\t"        \
    "vpmaddubsw (%[panel]), %%ymm12, %%ymm13\n\t"         \
    "vpmaddubsw 32(%[panel]), %%ymm12, %%ymm14\n\t"       \
    "vpmaddwd %%ymm15, %%ymm13, %%ymm13\n\t"              \
    "vpmaddwd %%ymm15, %%ymm14, %%ymm14\n\t"              \
    "vpaddd %%ymm13, %%ymm" #lo ", %%ymm" #lo "\n\t"      \
    "vpaddd %%ymm14, %%ymm" #hi ", %%ymm" #hi "\n\t"
#define QS_ZERO(r) "vpxor %%xmm" #r ", %%xmm" #r ", %%xmm" #r "\n\t"
#define QS_STORE(r) "vmovdqa %%ymm" #r ", " #r "*32(%[sums])\n\t"
    __asm__ volatile(
        QS_ZERO(0) QS_ZERO(1) QS_ZERO(2) QS_ZERO(3) QS_ZERO(4) QS_ZERO(5)
        QS_ZERO(6) QS_ZERO(7) QS_ZERO(8) QS_ZERO(9) QS_ZERO(10) QS_ZERO(11)
        // Ones in every 16-bit lane.
        "vpcmpeqw %%ymm15, %%ymm15, %%ymm15\n\t"
        "vpsrlw $15, %%ymm15, %%ymm15\n\t"
        "1:\n\t"
        QS_ROW(0, 0, 1) QS_ROW(1, 2, 3) QS_ROW(2, 4, 5)
        QS_ROW(3, 6, 7) QS_ROW(4, 8, 9) QS_ROW(5, 10, 11)
        "add %[step], %[codes]\n\t"
        "add $128, %[panel]\n\t"
        "cmp %[end], %[panel]\n\t"
        "jne 1b\n\t"
        QS_STORE(0) QS_STORE(1) QS_STORE(2) QS_STORE(3) QS_STORE(4) QS_STORE(5)
        QS_STORE(6) QS_STORE(7) QS_STORE(8) QS_STORE(9) QS_STORE(10) QS_STORE(11)
        : [codes] "+r"(codes), [panel] "+r"(panel)
        : [step] "i"(4 * kTileRows), [end] "r"(panel + 128 * quads), [sums] "r"(sums)
        : "cc", "memory", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",
          "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
    // clang-format on
#undef QS_ROW
#undef QS_ZERO
#undef QS_STORE
}

// Rows r0 … r0 + kAvx2Rows − 1 of the tile (those before tile.rows), outputs
// 16h … 16h + 15 of its panel. A run's sum less its zero point times the
// weights' code sum is exact in floats (both under 2^24).
QS_AVX2 void quarter_avx2(const Tile& t, size_t r0, size_t h) {
    const int8_t* rows = t.x + 4 * r0;
    const int8_t* panel = t.w->panel(t.panel) + 64 * h;
    const float* weight_scales = t.w->scales(t.panel) + 16 * h;
    const size_t c0 = 16 * h, valid = t.cols > c0 ? t.cols - c0 : 0;
    const __m256i mask[2] = {column_mask(valid), column_mask(valid > 8 ? valid - 8 : 0)};
    const bool whole = valid >= 16;
    const __m256 scales[2] = {_mm256_loadu_ps(weight_scales), _mm256_loadu_ps(weight_scales + 8)};
    const size_t quads = t.w->quads();
    for (size_t g = t.first_run; g < t.last_run; ++g) {
        alignas(32) int32_t acc[kAvx2Rows][16];
        const size_t q0 = g * (kRun / 4), q1 = std::min(quads, (g + 1) * (kRun / 4));
        run_avx2(rows + 4 * q0 * kTileRows, panel + 128 * q0, q1 - q0, acc[0]);
        const float* code_sums = t.w->code_sums(t.panel) + g * kWidth + c0;
        const __m256 sums[2] = {_mm256_loadu_ps(code_sums), _mm256_loadu_ps(code_sums + 8)};
        for (size_t r = 0; r < kAvx2Rows; ++r) {
            if (r0 + r >= t.rows) break;
            const size_t row = r0 + r;
            const __m256 x_scale = _mm256_set1_ps(t.x_scales[row * t.x_runs + g]);
            const __m256 zero_point =
                _mm256_set1_ps(static_cast<float>(t.x_zero_points[row * t.x_runs + g]));
            float* y = t.y + row * t.ldy + c0;
#pragma GCC unroll 2
            for (size_t v = 0; v < 2; ++v) {
                const __m256i dot = _mm256_load_si256(reinterpret_cast<const __m256i*>(acc[r]) + v);
                const __m256 sum = _mm256_fnmadd_ps(zero_point, sums[v], _mm256_cvtepi32_ps(dot));
                __m256 value = _mm256_mul_ps(sum, _mm256_mul_ps(x_scale, scales[v]));
                if (g == 0) {
                    if (t.bias != nullptr) {
                        value =
                            _mm256_add_ps(value, load_columns(t.bias + c0 + 8 * v, whole, mask[v]));
                    }
                    if (t.residual != nullptr) {
                        value = _mm256_add_ps(
                            value,
                            load_columns(t.residual + row * t.ldy + c0 + 8 * v, whole, mask[v]));
                    }
                } else {
                    value = _mm256_add_ps(value, load_columns(y + 8 * v, whole, mask[v]));
                }
                store_columns(y + 8 * v, whole, mask[v], value);
            }
        }
    }
}

QS_AVX2 void tile_avx2(const Tile& t) {
    for (size_t r0 = 0; r0 < t.rows; r0 += kAvx2Rows) {
        for (size_t h = 0; h * 16 < t.cols; ++h) quarter_avx2(t, r0, h);
    }
}

}  // namespace
}  // namespace int8

namespace {

// The VNNI tile kernel goes with the quantized products' VNNI family, which
// also needs VBMI and GFNI; the rounding takes the widest registers.
Int8Kernels choose_int8_kernels(const CpuFeatures& features) {
    const RoundRun round = features.avx512() ? quantize_run_avx512
                           : features.avx2() ? quantize_run_avx2
                                             : quantize_run;
    const RoundRange range = features.avx2() ? quantize_range_avx2 : quantize_range;
    if (features.avx512() && features.avx512_vnni && features.avx512_vbmi_gfni) {
        return {int8::tile_vnni, Int8Codes::Shifted, round, range};
    }
    if (features.avx2()) return {int8::tile_avx2, Int8Codes::ZeroPoint, round, range};
    return {nullptr, Int8Codes::Signed, round, range};
}

// The family's tile kernel where it takes these rows' codes, else none (the
// scalar product takes any): rows rounded under another family's limit.
int8::TileKernel tile_kernel_for(const Int8Rows& x, const Int8Matrix& w) {
    const Int8Kernels& kernels = int8_kernels();
    return x.codes() == kernels.codes && w.in() != 0 ? kernels.tile : nullptr;
}

const Int8Kernels& int8_kernels() {
    static const KernelTable<Int8Kernels> table(choose_int8_kernels);
    return *table;
}

// Bytes of a rounded product's outputs that a piece holds as floats before
// rounding them, beside its activation codes and a panel.
constexpr size_t kRoundedBlockBytes = size_t{256} << 10;
// Outputs beyond which a product writes past the caches: more than the last
// level holds.
constexpr size_t kStreamBytes = size_t{32} << 20;
// Floats between the rows of those outputs: a run and a cache line, so that a
// tile's rows do not share the first-level cache's sets.
constexpr size_t kRoundedStride = kRun + 16;
constexpr size_t kPanelsPerRun = kRun / kWidth;

// The residual of the tile after (r, column) in multiply_piece's order (the
// next rows, or the next panel's first): it comes from memory, and its rows
// lie too far apart for the processor to fetch them ahead itself.
void prefetch_next_residual(const float* residual, size_t ldy, size_t rows, size_t r, size_t column,
                            size_t panels_left) {
    size_t next = r + int8::kTileRows;
    if (next >= rows) {
        if (panels_left <= 1) return;
        next = 0;
        column += kWidth;
    }
    for (size_t i = next; i < std::min(rows, next + int8::kTileRows); ++i) {
        const float* line = residual + i * ldy + column;
        _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(line + 16), _MM_HINT_T0);
    }
}

// Rows [row0, row0 + rows) of the activations against panels [panel0, panel1),
// into y, which (as the epilogue's residual) points at the piece's first row
// and column: each panel against each tile of rows over the whole inner
// dimension, so that a tile's outputs are written once, the panel's codes stay
// in the second-level cache while the tiles pass and the block's codes stay
// there while the panels do.
void multiply_piece(int8::TileKernel kernel, const Int8Rows& a, size_t row0, size_t rows,
                    const Int8Matrix& w, size_t panel0, size_t panel1, const GemmEpilogue& epilogue,
                    float* y, size_t ldy, bool stream) {
    const size_t height = int8::kTileRows;
    const bool aligned_rows = ldy * sizeof(float) % 64 == 0;
    for (size_t p = panel0; p < panel1; ++p) {
        const size_t n0 = p * kWidth, cols = std::min(kWidth, w.out() - n0);
        const size_t column = n0 - panel0 * kWidth;
        for (size_t r = 0; r < rows; r += height) {
            int8::Tile tile{
                a.tile((row0 + r) / height),
                a.scales(row0 + r),
                a.zero_points(row0 + r),
                w.runs(),
                &w,
                p,
                0,
                w.runs(),
                y + r * ldy + column,
                ldy,
                std::min(height, rows - r),
                cols,
                epilogue.bias != nullptr ? epilogue.bias + n0 : nullptr,
                epilogue.residual != nullptr ? epilogue.residual + r * ldy + column : nullptr,
            };
            tile.stream = stream && aligned_rows && tile.rows == height && cols == kWidth &&
                          reinterpret_cast<uintptr_t>(tile.y) % 64 == 0;
            if (epilogue.residual != nullptr) {
                prefetch_next_residual(epilogue.residual, ldy, rows, r, column, panel1 - p);
            }
            kernel(tile);
            if (epilogue.row_bias != nullptr) {
                add_row_bias(epilogue.row_bias + r, n0, tile.rows, cols, tile.y, ldy);
            }
            if (epilogue.activation == Activation::None) continue;
            for (size_t i = 0; i < tile.rows; ++i) {
                activate_span(epilogue.activation, tile.y + i * ldy, cols);
            }
        }
    }
    if (stream) _mm_sfence();  // what streamed is seen before the piece is done
    // The piece holds whole rows (see cut_product), finished and still in cache.
    if (epilogue.norm_gamma != nullptr) {
        layer_norm(y, nullptr, rows, w.out(), epilogue.norm_gamma, epilogue.norm_beta,
                   epilogue.norm_eps);
    }
}

// A product's pieces: blocks of rows (whole tiles, the tiles shared out
// evenly, at most `largest` rows each), each taken by `groups` pieces over
// consecutive shares of its `units` of columns.
struct Cut {
    size_t rows, tiles, blocks, groups;

    // The first row of block b, or (b = blocks) the end.
    size_t row0(size_t b) const { return std::min(rows, int8::kTileRows * (tiles * b / blocks)); }
};

// About sixteen pieces per thread, so that the threads of a short product (a
// batch of eight texts is some 80 tiles of rows) finish within a small piece
// of each other: short blocks of rows first, then shares of the columns; a
// row norm needs each piece to own its rows whole. Where there are more
// blocks than threads, as many as the threads take in whole rounds, so that
// none waits on a last round the others have no part in.
Cut cut_product(size_t rows, size_t units, int threads, size_t largest, bool whole_rows) {
    const size_t team = static_cast<size_t>(threads), wanted = 16 * team;
    const size_t tiles = ceil_div(rows, int8::kTileRows);
    size_t blocks = std::max(ceil_div(tiles, largest / int8::kTileRows), std::min(tiles, wanted));
    if (blocks > team) blocks = std::min(tiles, ceil_div(blocks, team) * team);
    const size_t groups = whole_rows ? 1 : std::clamp<size_t>(ceil_div(wanted, blocks), 1, units);
    return {rows, tiles, std::max<size_t>(blocks, 1), groups};
}

// The most rows of `row_bytes` each within `bytes`, in whole tiles.
size_t rows_within(size_t bytes, size_t row_bytes) {
    const size_t height = int8::kTileRows;
    return std::max(height, bytes / row_bytes / height * height);
}

// A core's second-level cache as the processor reports it (1 MiB where it
// does not).
size_t second_level_bytes() {
    static const size_t bytes = [] {
        const long reported = sysconf(_SC_LEVEL2_CACHE_SIZE);
        return reported > 0 ? static_cast<size_t>(reported) : size_t{1} << 20;
    }();
    return bytes;
}

// The most rows whose activation codes a piece holds: with a panel of the
// weights beside them in most of the second-level cache, so that each panel,
// fetched from the last level once per piece, meets as many tiles as that
// holds.
size_t code_rows(const Int8Rows& x, const Int8Matrix& w) {
    const size_t budget = second_level_bytes() * 7 / 8, panel = w.quads() * kWidth * 4;
    return rows_within(budget > panel ? budget - panel : 0, x.tile_bytes() / int8::kTileRows);
}

// The scalar product of rounded rows; bias and residual join the first run's
// sum, as in the kernels.
void reference_product(const Int8Rows& a, const Int8Matrix& w, const GemmEpilogue& epilogue,
                       float* y, size_t ldy) {
    for (size_t m = 0; m < a.rows(); ++m) {
        const float* x_scales = a.scales(m);
        float* row = y + m * ldy;
        for (size_t n = 0; n < w.out(); ++n) {
            float value = 0;
            for (size_t g = 0; g < std::max<size_t>(w.runs(), 1); ++g) {
                int32_t dot = 0;
                for (size_t k = g * kRun; k < std::min(w.in(), (g + 1) * kRun); ++k) {
                    dot += a.level(m, k) * w.code(n, k);
                }
                if (g < w.runs()) value += static_cast<float>(dot) * (x_scales[g] * w.scale(n));
                if (g != 0) continue;
                if (epilogue.bias != nullptr) value += epilogue.bias[n];
                if (epilogue.row_bias != nullptr) value += epilogue.row_bias[m][n];
                if (epilogue.residual != nullptr) value += epilogue.residual[m * ldy + n];
            }
            row[n] = value;
        }
        reference::activate_span(epilogue.activation, row, w.out());
        if (epilogue.norm_gamma != nullptr) {
            reference::layer_norm(row, nullptr, 1, w.out(), epilogue.norm_gamma, epilogue.norm_beta,
                                  epilogue.norm_eps);
        }
    }
}

}  // namespace

Int8Codes int8_activation_codes() {
    return int8_kernels().codes;
}

void int8_round_rows(const float* x, size_t rows, size_t ldx, size_t in, Int8Rows& rounded) {
    rounded.quantize(x, rows, ldx, in, int8_activation_codes());
}

void int8_gemm(const Int8Rows& x, const Int8Matrix& w, const GemmEpilogue& epilogue, float* y,
               size_t ldy, Int8Rows* y_rounded, std::stop_token stop) {
    const size_t rows = x.rows();
    const int8::TileKernel kernel = tile_kernel_for(x, w);
    if (kernel == nullptr) {
        reference_product(x, w, epilogue, y, ldy);
        if (y_rounded != nullptr) int8_round_rows(y, rows, ldy, w.out(), *y_rounded);
        return;
    }
    if (y_rounded != nullptr) y_rounded->resize(rows, w.out(), x.codes());
    if (rows == 0 || w.out() == 0) return;
    const int threads = platform::threads_for(rows * w.out() * w.in() / 4);
    const bool finishes_rows = epilogue.norm_gamma != nullptr || y_rounded != nullptr;
    // A piece that goes over its rows again (a norm, their rounding) owns them
    // whole, unless there are fewer tiles of rows than threads (a query's):
    // then the columns are shared out as without, and the rows are finished
    // in a pass of their own.
    const bool whole_rows =
        finishes_rows && ceil_div(rows, int8::kTileRows) >= static_cast<size_t>(threads);
    // Outputs that nothing reads back here and that are more than the caches
    // hold go past them: the next step reads them from memory anyway.
    const bool stream = !finishes_rows && epilogue.activation == Activation::None &&
                        epilogue.row_bias == nullptr && rows * ldy * sizeof(float) > kStreamBytes;
    // A piece that owns whole rows holds them in the second-level cache.
    const size_t largest =
        whole_rows
            ? std::min(code_rows(x, w), rows_within(kRoundedBlockBytes, w.out() * sizeof(float)))
            : code_rows(x, w);
    const Cut cut = cut_product(rows, w.panels(), threads, largest, whole_rows);
    GemmEpilogue product = epilogue;
    if (!whole_rows) product.norm_gamma = product.norm_beta = nullptr;
    platform::parallel_for(cut.blocks * cut.groups, threads, [&](size_t piece) {
        if (stop.stop_requested()) return;
        const size_t b = piece / cut.groups, group = piece % cut.groups;
        const size_t row0 = cut.row0(b), block = cut.row0(b + 1) - row0;
        const size_t panel0 = w.panels() * group / cut.groups;
        const size_t panel1 = w.panels() * (group + 1) / cut.groups;
        const size_t at = row0 * ldy + panel0 * kWidth;
        GemmEpilogue piece_epilogue = product;
        if (epilogue.residual != nullptr) piece_epilogue.residual += at;
        if (epilogue.row_bias != nullptr) piece_epilogue.row_bias += row0;
        multiply_piece(kernel, x, row0, block, w, panel0, panel1, piece_epilogue, y + at, ldy,
                       stream);
        if (whole_rows && y_rounded != nullptr) y_rounded->round_rows(row0, row0 + block, y, ldy);
    });
    if (!finishes_rows || whole_rows || stop.stop_requested()) return;
    platform::parallel_ranges(
        rows, platform::threads_for_elements(rows * w.out()), [&](size_t begin, size_t end) {
            if (epilogue.norm_gamma != nullptr) {
                layer_norm(y + begin * ldy, nullptr, end - begin, w.out(), epilogue.norm_gamma,
                           epilogue.norm_beta, epilogue.norm_eps);
            }
            if (y_rounded != nullptr) y_rounded->round_rows(begin, end, y, ldy);
        });
}

void int8_gemm(const float* x, size_t rows, size_t ldx, const Int8Matrix& w,
               const GemmEpilogue& epilogue, float* y, size_t ldy, Int8Rows& activations,
               Int8Rows* y_rounded, std::stop_token stop) {
    int8_round_rows(x, rows, ldx, w.in(), activations);
    int8_gemm(activations, w, epilogue, y, ldy, y_rounded, std::move(stop));
}

void int8_gemm_rounded(const Int8Rows& x, const Int8Matrix& w, const GemmEpilogue& epilogue,
                       Int8Rows& y, std::stop_token stop) {
    const size_t rows = x.rows();
    const int8::TileKernel kernel = tile_kernel_for(x, w);
    if (kernel == nullptr) {
        std::vector<float> outputs(rows * w.out());
        int8_gemm(x, w, epilogue, outputs.data(), w.out(), &y);
        return;
    }
    y.resize(rows, w.out(), x.codes());
    if (rows == 0 || w.out() == 0) return;
    const int threads = platform::threads_for(rows * w.out() * w.in() / 4);
    const size_t runs = ceil_div(w.out(), kRun);
    const size_t largest =
        std::min(code_rows(x, w), rows_within(kRoundedBlockBytes, kRoundedStride * sizeof(float)));
    const Cut cut = cut_product(rows, runs, threads, largest, false);
    // The activation runs over whole rows of a run, once they are finished,
    // rather than over the tiles' short rows as they are.
    platform::parallel_for(cut.blocks * cut.groups, threads, [&](size_t piece) {
        if (stop.stop_requested()) return;
        const size_t b = piece / cut.groups, group = piece % cut.groups;
        const size_t row0 = cut.row0(b), block = cut.row0(b + 1) - row0;
        GemmEpilogue piece_epilogue{.bias = epilogue.bias};
        if (epilogue.row_bias != nullptr) piece_epilogue.row_bias = epilogue.row_bias + row0;
        thread_local std::vector<float> outputs;
        outputs.resize(std::max(outputs.size(), block * kRoundedStride));
        for (size_t g = runs * group / cut.groups; g < runs * (group + 1) / cut.groups; ++g) {
            const size_t panel0 = g * kPanelsPerRun;
            multiply_piece(kernel, x, row0, block, w, panel0,
                           std::min(w.panels(), panel0 + kPanelsPerRun), piece_epilogue,
                           outputs.data(), kRoundedStride, false);
            const size_t length = std::min(kRun, w.out() - g * kRun);
            for (size_t r = 0; r < block; ++r) {
                float* row = outputs.data() + r * kRoundedStride;
                if (epilogue.activation != Activation::None) {
                    activate_span(epilogue.activation, row, length);
                }
                y.round_run(row0 + r, g, row);
            }
        }
    });
}

void int8_gemm_fine(const float* x, size_t rows, size_t ldx, const Int8Matrix& w, float* y,
                    size_t ldy, Int8Rows& terms) {
    // Rows [0, rows) of the terms: the codes of x; the rest: of what they miss.
    // One product takes both, so that a few rows fill one tile.
    const size_t in = w.in();
    terms.resize(2 * rows, in, int8_activation_codes());
    terms.round_rows(0, rows, x, ldx);
    float missed[kRun];
    for (size_t m = 0; m < rows; ++m) {
        for (size_t g = 0; g * kRun < in; ++g) {
            const size_t at = g * kRun, length = std::min(kRun, in - at);
            for (size_t j = 0; j < length; ++j) {
                missed[j] = x[m * ldx + at + j] - terms.value(m, at + j);
            }
            terms.round_run(rows + m, g, missed);
        }
    }
    int8_gemm(terms, w, {}, y, ldy);
    for (size_t m = 0; m < rows; ++m) {
        float* row = y + m * ldy;
        const float* more = y + (rows + m) * ldy;
        for (size_t n = 0; n < w.out(); ++n) row[n] += more[n];
    }
}

void reference::int8_gemm(const float* x, size_t rows, size_t ldx, const Int8Matrix& w,
                          const GemmEpilogue& epilogue, float* y, size_t ldy,
                          Int8Rows& activations) {
    int8_round_rows(x, rows, ldx, w.in(), activations);
    reference_product(activations, w, epilogue, y, ldy);
}

}  // namespace app_lib::ml
