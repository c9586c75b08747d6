// Packed matrix products: packing at load, the AVX-512 and AVX2 microkernels, the
// blocked driver that splits a product over the OpenMP team, and the scalar
// reference.
//
// The driver cuts x into blocks of rows and the weight into runs of panels,
// enough pieces for every thread, handed out by the kernel pool so that a thread
// the system preempts delays one piece, not the product. Each piece runs the kernel
// over every (tile of rows, panel) pair; the kernel broadcasts its inputs
// straight from the rows of x (a tile's rows stay in cache across the panels),
// and the inner dimension is cut so that a panel's cut stays in cache too.
#include "ml/gemm.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ml/dequantize.h"
#include "ml/kernel_table.h"
#include "ml/simd_math.h"
#include "platform/parallel.h"

namespace app_lib::ml {
namespace {

constexpr size_t kWidth = PackedMatrix::kPanelWidth;

size_t ceil_div(size_t a, size_t b) {
    return (a + b - 1) / b;
}

}  // namespace

QS_AVX2 void add_row_bias(const float* const* row_bias, size_t column, size_t rows, size_t cols,
                          float* y, size_t ldy) {
    for (size_t r = 0; r < rows; ++r) {
        const float* bias = row_bias[r] + column;
        float* row = y + r * ldy;
        size_t c = 0;
        for (; c + 8 <= cols; c += 8) {
            _mm256_storeu_ps(row + c,
                             _mm256_add_ps(_mm256_loadu_ps(row + c), _mm256_loadu_ps(bias + c)));
        }
        for (; c < cols; ++c) row[c] += bias[c];
    }
}

Result<StackedShape> stacked_shape(std::span<const Tensor* const> weights, std::string_view use) {
    if (weights.empty()) return fail("no weight to {}", use);
    StackedShape shape{.out = 0, .in = weights.front()->rank() == 2 ? weights.front()->dim(1) : 0};
    for (const Tensor* weight : weights) {
        if (weight->rank() != 2 || !weight->is_contiguous() || weight->dim(1) != shape.in) {
            return fail("a weight to {} must be a contiguous matrix of {} columns, not shape {}",
                        use, shape.in, shape_text(weight->shape()));
        }
        shape.out += weight->dim(0);
    }
    return shape;
}

void PackedMatrix::Free::operator()(float* data) const {
    std::free(data);
}

Result<PackedMatrix> PackedMatrix::pack(const Tensor& weight) {
    const Tensor* one[] = {&weight};
    return pack(one);
}

Result<PackedMatrix> PackedMatrix::pack(std::span<const Tensor* const> weights) {
    auto shape = stacked_shape(weights, "pack");
    if (!shape) return fail(shape.error());
    const size_t out = shape->out, in = shape->in;
    PackedMatrix packed;
    packed.out_ = out;
    packed.in_ = in;
    const size_t bytes = std::max<size_t>(64, ceil_div(packed.panels() * in * kWidth * 4, 64) * 64);
    packed.data_.reset(static_cast<float*>(std::aligned_alloc(64, bytes)));
    if (!packed.data_) return fail("no memory for a packed weight of {} bytes", bytes);

    // The tensor and row of output n.
    const auto source_row = [&](size_t n) {
        for (const Tensor* weight : weights) {
            if (n < weight->dim(0)) return std::pair{weight, n};
            n -= weight->dim(0);
        }
        return std::pair{static_cast<const Tensor*>(nullptr), size_t{0}};
    };
    float* data = packed.data_.get();
    platform::parallel_for(packed.panels(), platform::threads_for(out * in * 4), [&](size_t p) {
        std::vector<float> rows(kWidth * in);  // the panel's rows, expanded
        for (size_t c = 0; c < kWidth; ++c) {
            float* row = rows.data() + c * in;
            const auto [weight, index] = source_row(p * kWidth + c);
            if (weight == nullptr) {
                std::fill(row, row + in, 0.0f);
                continue;
            }
            const size_t row_bytes = storage_bytes(weight->dtype(), in);
            dequantize(weight->dtype(), weight->data() + index * row_bytes, row, in);
        }
        float* panel = data + p * in * kWidth;
        for (size_t k = 0; k < in; ++k) {
            for (size_t c = 0; c < kWidth; ++c) panel[k * kWidth + c] = rows[c * in + k];
        }
    });
    return packed;
}

namespace {

// Where a microkernel's tile of results goes and how it starts.
struct Tile {
    float* y;
    size_t ldy;
    size_t rows, cols;      // the valid part of the kernel's tile
    const float* bias;      // at the tile's first column, or null
    const float* residual;  // at the tile's first row and column (ldy apart), or null
    bool first;             // first cut of the inner dimension: start from bias and
                            // residual rather than from what y holds
};

// 12 rows × 32 columns in 24 registers; each step of the inner dimension loads two
// vectors of the panel and broadcasts one input of each of the twelve rows.
constexpr size_t kAvx512Rows = 12;

QS_AVX512 void microkernel_avx512(const float* x, size_t ldx, const float* b, size_t depth,
                                  const Tile& t) {
    // Rows past the tile repeat its first row; their results are not stored.
    const float* rows[kAvx512Rows];
    for (size_t r = 0; r < kAvx512Rows; ++r) rows[r] = x + (r < t.rows ? r : 0) * ldx;
    __m512 c[kAvx512Rows][2];
#pragma GCC unroll 12
    for (size_t r = 0; r < kAvx512Rows; ++r) c[r][0] = c[r][1] = _mm512_setzero_ps();
    for (size_t k = 0; k < depth; ++k) {
        const __m512 b0 = _mm512_loadu_ps(b + k * kWidth);
        const __m512 b1 = _mm512_loadu_ps(b + k * kWidth + 16);
#pragma GCC unroll 12
        for (size_t r = 0; r < kAvx512Rows; ++r) {
            const __m512 ar = _mm512_set1_ps(rows[r][k]);
            c[r][0] = _mm512_fmadd_ps(ar, b0, c[r][0]);
            c[r][1] = _mm512_fmadd_ps(ar, b1, c[r][1]);
        }
    }
    const __mmask16 m0 = t.cols >= 16 ? 0xFFFF : static_cast<__mmask16>((1u << t.cols) - 1);
    const __mmask16 m1 =
        t.cols >= 32 ? 0xFFFF
                     : (t.cols <= 16 ? 0 : static_cast<__mmask16>((1u << (t.cols - 16)) - 1));
    __m512 bias0 = _mm512_setzero_ps(), bias1 = bias0;
    if (t.first && t.bias != nullptr) {
        bias0 = _mm512_maskz_loadu_ps(m0, t.bias);
        bias1 = _mm512_maskz_loadu_ps(m1, t.bias + 16);
    }
#pragma GCC unroll 12
    for (size_t r = 0; r < kAvx512Rows; ++r) {
        if (r >= t.rows) break;
        float* yr = t.y + r * t.ldy;
        __m512 v0 = c[r][0], v1 = c[r][1];
        if (t.first) {
            v0 = _mm512_add_ps(v0, bias0);
            v1 = _mm512_add_ps(v1, bias1);
            if (t.residual != nullptr) {
                const float* rr = t.residual + r * t.ldy;
                v0 = _mm512_add_ps(v0, _mm512_maskz_loadu_ps(m0, rr));
                v1 = _mm512_add_ps(v1, _mm512_maskz_loadu_ps(m1, rr + 16));
            }
        } else {
            v0 = _mm512_add_ps(v0, _mm512_maskz_loadu_ps(m0, yr));
            v1 = _mm512_add_ps(v1, _mm512_maskz_loadu_ps(m1, yr + 16));
        }
        _mm512_mask_storeu_ps(yr, m0, v0);
        _mm512_mask_storeu_ps(yr + 16, m1, v1);
    }
}

// 6 rows × 16 columns in 12 registers, run over each half of the panel.
constexpr size_t kAvx2Rows = 6;

QS_AVX2 __m256i column_mask(size_t valid) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(std::min<size_t>(valid, 8))),
                              lanes);
}

QS_AVX2 void microkernel_avx2(const float* x, size_t ldx, const float* b, size_t depth,
                              const Tile& t) {
    const float* rows[kAvx2Rows];
    for (size_t r = 0; r < kAvx2Rows; ++r) rows[r] = x + (r < t.rows ? r : 0) * ldx;
    for (size_t half = 0; half < 2 && half * 16 < t.cols; ++half) {
        const size_t c0 = half * 16;
        __m256 c[kAvx2Rows][2];
#pragma GCC unroll 6
        for (size_t r = 0; r < kAvx2Rows; ++r) c[r][0] = c[r][1] = _mm256_setzero_ps();
        for (size_t k = 0; k < depth; ++k) {
            const __m256 b0 = _mm256_loadu_ps(b + k * kWidth + c0);
            const __m256 b1 = _mm256_loadu_ps(b + k * kWidth + c0 + 8);
#pragma GCC unroll 6
            for (size_t r = 0; r < kAvx2Rows; ++r) {
                const __m256 ar = _mm256_broadcast_ss(rows[r] + k);
                c[r][0] = _mm256_fmadd_ps(ar, b0, c[r][0]);
                c[r][1] = _mm256_fmadd_ps(ar, b1, c[r][1]);
            }
        }
        const size_t valid = t.cols - c0;
        const __m256i m0 = column_mask(valid);
        const __m256i m1 = column_mask(valid > 8 ? valid - 8 : 0);
        __m256 bias0 = _mm256_setzero_ps(), bias1 = bias0;
        if (t.first && t.bias != nullptr) {
            bias0 = _mm256_maskload_ps(t.bias + c0, m0);
            bias1 = _mm256_maskload_ps(t.bias + c0 + 8, m1);
        }
#pragma GCC unroll 6
        for (size_t r = 0; r < kAvx2Rows; ++r) {
            if (r >= t.rows) break;
            float* yr = t.y + r * t.ldy + c0;
            __m256 v0 = c[r][0], v1 = c[r][1];
            if (t.first) {
                v0 = _mm256_add_ps(v0, bias0);
                v1 = _mm256_add_ps(v1, bias1);
                if (t.residual != nullptr) {
                    const float* rr = t.residual + r * t.ldy + c0;
                    v0 = _mm256_add_ps(v0, _mm256_maskload_ps(rr, m0));
                    v1 = _mm256_add_ps(v1, _mm256_maskload_ps(rr + 8, m1));
                }
            } else {
                v0 = _mm256_add_ps(v0, _mm256_maskload_ps(yr, m0));
                v1 = _mm256_add_ps(v1, _mm256_maskload_ps(yr + 8, m1));
            }
            _mm256_maskstore_ps(yr, m0, v0);
            _mm256_maskstore_ps(yr + 8, m1, v1);
        }
    }
}

struct Microkernel {
    size_t rows;  // the height of its tile
    // The tile's rows of x start at x, ldx apart; `depth` of their inputs are read.
    void (*run)(const float* x, size_t ldx, const float* panel, size_t depth, const Tile& tile);
};

// Inputs per cut of the inner dimension; a product over a few more is not cut.
constexpr size_t kDepthCut = 512;
// Rows of x per piece at most.
constexpr size_t kMaxBlockRows = 48;

// Rows [row0, row0 + rows) of y, panels [panel0, panel1): for each cut of the
// inner dimension, each panel against each tile of rows, so the panel's cut stays
// in cache while the rows stream past it.
void multiply_piece(const Microkernel& kernel, const float* x, size_t ldx, size_t row0, size_t rows,
                    const PackedMatrix& w, size_t panel0, size_t panel1,
                    const GemmEpilogue& epilogue, float* y, size_t ldy) {
    const size_t in = w.in(), height = kernel.rows;
    const size_t depth = in <= kDepthCut + kDepthCut / 4 ? in : kDepthCut;
    for (size_t k0 = 0; k0 < in; k0 += depth) {
        const size_t cut = std::min(depth, in - k0);
        const bool last = k0 + cut == in;
        for (size_t p = panel0; p < panel1; ++p) {
            const size_t n0 = p * kWidth, cols = std::min(kWidth, w.out() - n0);
            const float* panel = w.panel(p) + k0 * kWidth;
            for (size_t r0 = row0; r0 < row0 + rows; r0 += height) {
                const Tile tile{
                    y + r0 * ldy + n0,
                    ldy,
                    std::min(height, row0 + rows - r0),
                    cols,
                    epilogue.bias != nullptr ? epilogue.bias + n0 : nullptr,
                    epilogue.residual != nullptr ? epilogue.residual + r0 * ldy + n0 : nullptr,
                    k0 == 0};
                kernel.run(x + r0 * ldx + k0, ldx, panel, cut, tile);
                if (!last) continue;
                if (epilogue.row_bias != nullptr) {
                    add_row_bias(epilogue.row_bias + r0, n0, tile.rows, cols, tile.y, ldy);
                }
                if (epilogue.activation == Activation::None) continue;
                for (size_t r = 0; r < tile.rows; ++r) {
                    activate_span(epilogue.activation, tile.y + r * ldy, cols);
                }
            }
        }
    }
    // The piece holds whole rows (see gemm), finished by now and still in cache.
    if (epilogue.norm_gamma != nullptr) {
        layer_norm(y + row0 * ldy, nullptr, rows, w.out(), epilogue.norm_gamma, epilogue.norm_beta,
                   epilogue.norm_eps);
    }
}

// The family's microkernel; none for the scalar family, which takes the reference.
Microkernel choose_microkernel(const CpuFeatures& features) {
    switch (features.family) {
        case KernelFamily::Avx512:
            return {kAvx512Rows, microkernel_avx512};
        case KernelFamily::Avx2:
            return {kAvx2Rows, microkernel_avx2};
        case KernelFamily::Scalar:
            break;
    }
    return {0, nullptr};
}

}  // namespace

void gemm(const float* x, size_t rows, size_t ldx, const PackedMatrix& w,
          const GemmEpilogue& epilogue, float* y, size_t ldy) {
    static const KernelTable<Microkernel> table(choose_microkernel);
    const Microkernel kernel = *table;
    if (kernel.run == nullptr || w.in() == 0) {
        return reference::gemm(x, rows, ldx, w, epilogue, y, ldy);
    }
    if (rows == 0 || w.out() == 0) return;
    const int threads = platform::threads_for(rows * w.out() * w.in());
    // About three pieces per thread: short blocks of rows first (a piece streams
    // every panel of its run, so wide runs use each panel's cut longest), then
    // runs of panels.
    const size_t wanted = 3 * static_cast<size_t>(threads);
    const size_t block = std::clamp(ceil_div(ceil_div(rows, wanted), kernel.rows) * kernel.rows,
                                    kernel.rows, kMaxBlockRows);
    const size_t blocks = ceil_div(rows, block);
    // A row norm needs each piece to own its rows whole.
    const size_t runs = epilogue.norm_gamma != nullptr
                            ? 1
                            : std::clamp<size_t>(ceil_div(wanted, blocks), 1, w.panels());
    platform::parallel_for(blocks * runs, threads, [&](size_t piece) {
        const size_t b = piece / runs, run = piece % runs;
        const size_t row0 = b * block;
        multiply_piece(kernel, x, ldx, row0, std::min(block, rows - row0), w,
                       w.panels() * run / runs, w.panels() * (run + 1) / runs, epilogue, y, ldy);
    });
}

void reference::gemm(const float* x, size_t rows, size_t ldx, const PackedMatrix& w,
                     const GemmEpilogue& epilogue, float* y, size_t ldy) {
    for (size_t m = 0; m < rows; ++m) {
        float* row = y + m * ldy;
        for (size_t n = 0; n < w.out(); ++n) {
            double sum = 0;
            for (size_t k = 0; k < w.in(); ++k) sum += double{x[m * ldx + k]} * w.at(n, k);
            float value = static_cast<float>(sum);
            if (epilogue.bias != nullptr) value += epilogue.bias[n];
            if (epilogue.row_bias != nullptr) value += epilogue.row_bias[m][n];
            if (epilogue.residual != nullptr) value += epilogue.residual[m * ldy + n];
            row[n] = value;
        }
        reference::activate_span(epilogue.activation, row, w.out());
        if (epilogue.norm_gamma != nullptr) {
            reference::layer_norm(row, nullptr, 1, w.out(), epilogue.norm_gamma, epilogue.norm_beta,
                                  epilogue.norm_eps);
        }
    }
}

}  // namespace app_lib::ml
