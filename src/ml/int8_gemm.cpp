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
            int32_t* sums = matrix.shift_sums_.data() + p * matrix.runs() * kWidth;
            for (size_t k = 0; k < in; ++k) {
                const int8_t code = round_code(row[k] * inverse);
                panel[(k / 4 * kWidth + c) * 4 + k % 4] = code;
                sums[k / kRun * kWidth + c] -= 128 * code;
            }
        }
    });
    return matrix;
}

namespace {

// Where the codes of a run go: each quad's four after the one before, `stride`
// bytes on.
struct QuadSink {
    int8_t* codes;
    size_t stride;

    int8_t& operator[](size_t j) const { return codes[j / 4 * stride + j % 4]; }
    int8_t* quad(size_t j) const { return codes + j / 4 * stride; }
};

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

using RoundRun = void (*)(const float*, size_t, int8_t, float&, const QuadSink&);

// A family's 8-bit kernels, chosen together: the tile kernel of its products
// (none: the scalar reference product), the rounding of their activations, and
// whether the kernel takes the codes plus 128 (vpdpbusd's unsigned side).
struct Int8Kernels {
    int8::TileKernel tile;
    RoundRun round_run;
    bool shifted;
};

const Int8Kernels& int8_kernels();

}  // namespace

void Int8Rows::resize(size_t rows, size_t in, bool shifted) {
    rows_ = rows;
    in_ = in;
    shifted_ = shifted;
    runs_ = ceil_div(in, kRun);
    tile_bytes_ = ceil_div(ceil_div(in, 4) * 4 * kTileRows, 64) * 64;
    // Whole tiles of rows: the kernels read a tile's rows past the last as zeros.
    const size_t tiles = ceil_div(rows, kTileRows), whole = rows / kTileRows;
    codes_.resize(tiles * tile_bytes_);
    std::fill(codes_.begin() + static_cast<std::ptrdiff_t>(whole * tile_bytes_), codes_.end(), 0);
    scales_.resize(tiles * kTileRows * runs_);
    std::fill(scales_.begin() + static_cast<std::ptrdiff_t>(rows * runs_), scales_.end(), 0.0f);
}

void Int8Rows::round_run(size_t m, size_t run, const float* values) {
    const auto offset = static_cast<int8_t>(shifted_ ? -128 : 0);  // +128 modulo 256
    const size_t at = run * kRun, length = std::min(kRun, in_ - at);
    int8_kernels().round_run(values, length, offset, scales_[m * runs_ + run],
                             {code_at(m, at), 4 * kTileRows});
    // The last run's quad padding.
    if (at + length != in_) return;
    for (size_t k = in_; k % 4 != 0; ++k) *code_at(m, k) = offset;
}

void Int8Rows::round_rows(size_t begin, size_t end, const float* x, size_t ldx) {
    for (size_t m = begin; m < end; ++m) {
        for (size_t g = 0; g < runs_; ++g) round_run(m, g, x + m * ldx + g * kRun);
    }
}

float Int8Rows::value(size_t m, size_t k) const {
    const int8_t stored = code(m, k);
    const int code = shifted_ ? static_cast<uint8_t>(stored) - 128 : stored;
    return static_cast<float>(code) * scales(m)[k / kRun];
}

void Int8Rows::quantize(const float* x, size_t rows, size_t ldx, size_t in, bool shifted) {
    resize(rows, in, shifted);
    platform::parallel_ranges(rows, platform::threads_for_elements(rows * in),
                              [&](size_t begin, size_t end) { round_rows(begin, end, x, ldx); });
}

namespace int8 {
namespace {

// Rows are taken four at a time; each half of the panel (16 outputs, two
// vectors of eight) is met by them in turn.
constexpr size_t kAvx2Rows = 4;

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

// The sums of four rows' codes (`codes`, kTileRows rows a quad) against the
// sixteen outputs of a half panel, over `quads` quads (at least one). In
// assembly: GCC 12 keeps some of the eight sums on the stack, and each step
// then waits on a store and a load.
QS_AVX2 void run_avx2(const int8_t* codes, const int8_t* panel, size_t quads, __m256i ones,
                      __m256i (&acc)[kAvx2Rows][2]) {
    __m256i w0, w1, magnitude0, magnitude1, a, t0, t1;
    // clang-format off
#define QS_ROW(r, lo, hi)                           \
    "vpbroadcastd " #r "*4(%[codes]), %[a]\n\t"     \
    "vpsignb %[w0], %[a], %[t0]\n\t"                \
    "vpsignb %[w1], %[a], %[t1]\n\t"                \
    "vpmaddubsw %[t0], %[m0], %[t0]\n\t"            \
    "vpmaddubsw %[t1], %[m1], %[t1]\n\t"            \
    "vpmaddwd %[ones], %[t0], %[t0]\n\t"            \
    "vpmaddwd %[ones], %[t1], %[t1]\n\t"            \
    "vpaddd %[t0], %[" #lo "], %[" #lo "]\n\t"      \
    "vpaddd %[t1], %[" #hi "], %[" #hi "]\n\t"
    // clang-format on
    __asm__ volatile(
        "1:\n\t"
        "vmovdqa (%[panel]), %[w0]\n\t"
        "vmovdqa 32(%[panel]), %[w1]\n\t"
        "vpabsb %[w0], %[m0]\n\t"
        "vpabsb %[w1], %[m1]\n\t"
        QS_ROW(0, s00, s01) QS_ROW(1, s10, s11) QS_ROW(2, s20, s21) QS_ROW(3, s30, s31)
        "add %[step], %[codes]\n\t"
        "add $128, %[panel]\n\t"
        "cmp %[end], %[panel]\n\t"
        "jne 1b"
        : [s00] "+x"(acc[0][0]), [s01] "+x"(acc[0][1]), [s10] "+x"(acc[1][0]),
          [s11] "+x"(acc[1][1]), [s20] "+x"(acc[2][0]), [s21] "+x"(acc[2][1]),
          [s30] "+x"(acc[3][0]), [s31] "+x"(acc[3][1]), [w0] "=&x"(w0), [w1] "=&x"(w1),
          [m0] "=&x"(magnitude0), [m1] "=&x"(magnitude1), [a] "=&x"(a), [t0] "=&x"(t0),
          [t1] "=&x"(t1), [codes] "+r"(codes), [panel] "+r"(panel)
        : [ones] "x"(ones), [step] "i"(4 * kTileRows), [end] "r"(panel + 128 * quads)
        : "cc", "memory");
#undef QS_ROW
}

// Rows r0 … r0 + kAvx2Rows − 1 of the tile (those before tile.rows), outputs
// 16h … 16h + 15 of its panel.
QS_AVX2 void quarter_avx2(const Tile& t, size_t r0, size_t h) {
    const int8_t* rows = t.x + 4 * r0;
    const int8_t* panel = t.w->panel(t.panel) + 64 * h;
    const float* weight_scales = t.w->scales(t.panel) + 16 * h;
    const size_t c0 = 16 * h, valid = t.cols > c0 ? t.cols - c0 : 0;
    const __m256i mask[2] = {column_mask(valid), column_mask(valid > 8 ? valid - 8 : 0)};
    const bool whole = valid >= 16;
    const __m256 scales[2] = {_mm256_loadu_ps(weight_scales), _mm256_loadu_ps(weight_scales + 8)};
    const __m256i ones = _mm256_set1_epi16(1);
    const size_t quads = t.w->quads();
    for (size_t g = t.first_run; g < t.last_run; ++g) {
        __m256i acc[kAvx2Rows][2];
        for (auto& row : acc) row[0] = row[1] = _mm256_setzero_si256();
        const size_t q0 = g * (kRun / 4), q1 = std::min(quads, (g + 1) * (kRun / 4));
        run_avx2(rows + 4 * q0 * kTileRows, panel + 128 * q0, q1 - q0, ones, acc);
        // Over all rows, so that the sums are indexed by constants and stay in
        // registers.
#pragma GCC unroll 4
        for (size_t r = 0; r < kAvx2Rows; ++r) {
            if (r0 + r >= t.rows) break;
            const size_t row = r0 + r;
            const __m256 x_scale = _mm256_set1_ps(t.x_scales[row * t.x_runs + g]);
            float* y = t.y + row * t.ldy + c0;
#pragma GCC unroll 2
            for (size_t v = 0; v < 2; ++v) {
                __m256 value =
                    _mm256_mul_ps(_mm256_cvtepi32_ps(acc[r][v]), _mm256_mul_ps(x_scale, scales[v]));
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
    if (features.avx512() && features.avx512_vnni && features.avx512_vbmi_gfni) {
        return {int8::tile_vnni, round, true};
    }
    return {features.avx2() ? int8::tile_avx2 : nullptr, round, false};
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
        const auto code = [&](size_t k) {
            const int8_t stored = a.code(m, k);
            return a.shifted() ? int32_t{static_cast<uint8_t>(stored)} - 128 : int32_t{stored};
        };
        float* row = y + m * ldy;
        for (size_t n = 0; n < w.out(); ++n) {
            float value = 0;
            for (size_t g = 0; g < std::max<size_t>(w.runs(), 1); ++g) {
                int32_t dot = 0;
                for (size_t k = g * kRun; k < std::min(w.in(), (g + 1) * kRun); ++k) {
                    dot += code(k) * w.code(n, k);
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

void int8_round_rows(const float* x, size_t rows, size_t ldx, size_t in, Int8Rows& rounded) {
    rounded.quantize(x, rows, ldx, in, int8_kernels().shifted);
}

void int8_gemm(const Int8Rows& x, const Int8Matrix& w, const GemmEpilogue& epilogue, float* y,
               size_t ldy, Int8Rows* y_rounded, std::stop_token stop) {
    const size_t rows = x.rows();
    const int8::TileKernel kernel = int8_kernels().tile;
    if (kernel == nullptr || w.in() == 0) {
        reference_product(x, w, epilogue, y, ldy);
        if (y_rounded != nullptr) int8_round_rows(y, rows, ldy, w.out(), *y_rounded);
        return;
    }
    if (y_rounded != nullptr) y_rounded->resize(rows, w.out(), x.shifted());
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
    const int8::TileKernel kernel = int8_kernels().tile;
    if (kernel == nullptr || w.in() == 0) {
        std::vector<float> outputs(rows * w.out());
        int8_gemm(x, w, epilogue, outputs.data(), w.out(), &y);
        return;
    }
    y.resize(rows, w.out(), x.shifted());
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
    terms.resize(2 * rows, in, int8_kernels().shifted);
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
    activations.quantize(x, rows, ldx, w.in(), false);
    reference_product(activations, w, epilogue, y, ldy);
}

}  // namespace app_lib::ml
