// Matrix products of linear layers and the embedding lookup. F32 weights go to
// cblas_sgemm. Other weight types are never expanded whole for a few rows of
// input: each output row's weights are dequantized into cache and dotted with
// every input row (AVX2); for many input rows the weight is expanded a tile at a
// time and multiplied by sgemm.
//
// OpenBLAS's own thread pool busy-waits after each call and then fights the
// OpenMP team of the other kernels for the cores: on a busy machine a forward
// pass ran eight times slower on eight threads than on one. So OpenBLAS runs
// single-threaded and each product is split over the OpenMP team here.
#include <cblas.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ml/dequantize.h"
#include "ml/kernel_table.h"
#include "ml/kernels.h"
#include "ml/simd_math.h"
#include "ml/thread_scratch.h"
#include "platform/parallel.h"

namespace app_lib::ml {
namespace {

// From this many input rows on, expanding the weight once and using sgemm wins.
constexpr size_t kGemmRows = 32;

void fill_bias(float* y, size_t rows, size_t out, const float* bias) {
#pragma omp parallel for schedule(static) num_threads(platform::threads_for(rows* out))
    for (size_t r = 0; r < rows; ++r) std::memcpy(y + r * out, bias, out * sizeof(float));
}

void use_single_threaded_blas() {
    static const bool set = [] {
        openblas_set_num_threads(1);
        return true;
    }();
    (void)set;
}

// y (rows × count, rows ldy apart) = x (rows × in) · w (count × in)ᵀ, added to y
// when `accumulate`. Cut into several pieces per thread (by rows when there are
// many, else by output columns) and handed out dynamically, so a thread the
// system preempts delays one piece rather than the whole product.
void parallel_sgemm(const float* x, size_t rows, size_t in, const float* w, size_t count, float* y,
                    size_t ldy, bool accumulate) {
    use_single_threaded_blas();
    const auto product = [&](size_t r0, size_t r1, size_t n0, size_t n1) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(r1 - r0),
                    static_cast<int>(n1 - n0), static_cast<int>(in), 1.0f, x + r0 * in,
                    static_cast<int>(in), w + n0 * in, static_cast<int>(in),
                    accumulate ? 1.0f : 0.0f, y + r0 * ldy + n0, static_cast<int>(ldy));
    };
    const int threads = platform::threads_for(rows * count * in);
    if (threads == 1) return product(0, rows, 0, count);
    constexpr size_t kMinPiece = 64;
    const bool by_rows = rows >= static_cast<size_t>(threads) * kMinPiece;
    const size_t total = by_rows ? rows : count;
    const size_t pieces =
        std::max<size_t>(1, std::min<size_t>(total / kMinPiece, static_cast<size_t>(threads) * 4));
#pragma omp parallel for schedule(dynamic) num_threads(threads)
    for (size_t piece = 0; piece < pieces; ++piece) {
        const size_t first = total * piece / pieces, last = total * (piece + 1) / pieces;
        if (by_rows) {
            product(first, last, 0, count);
        } else {
            product(0, rows, first, last);
        }
    }
}

Status check_weight(const Tensor& weight) {
    if (weight.rank() != 2 || !weight.is_contiguous()) {
        return fail("a linear weight must be a contiguous matrix, not shape {}",
                    shape_text(weight.shape()));
    }
    return {};
}

float dot_scalar(const float* a, const float* b, size_t n) {
    float sum = 0;
    for (size_t i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

QS_AVX2 float dot_avx2(const float* a, const float* b, size_t n) {
    return simd::dot(a, b, n);
}

struct RowDotKernels {
    float (*dot)(const float*, const float*, size_t);
};

RowDotKernels choose_row_dot(const CpuFeatures& features) {
    return {features.avx2() ? dot_avx2 : dot_scalar};
}

void matmul_by_rows(const float* x, size_t rows, const Tensor& weight, const float* bias,
                    float* y) {
    const size_t out = weight.dim(0), in = weight.dim(1);
    const size_t row_bytes = storage_bytes(weight.dtype(), in);
    static const KernelTable<RowDotKernels> table(choose_row_dot);
    const auto dot = table->dot;
#pragma omp parallel num_threads(platform::threads_for(out* in*(rows + 4)))
    {
        std::vector<float> expanded(in);  // one weight row, per thread, once per call
#pragma omp for schedule(static)
        for (size_t n = 0; n < out; ++n) {
            dequantize(weight.dtype(), weight.data() + n * row_bytes, expanded.data(), in);
            const float offset = bias != nullptr ? bias[n] : 0.0f;
            for (size_t m = 0; m < rows; ++m) {
                const float* input = x + m * in;
                y[m * out + n] = offset + dot(input, expanded.data(), in);
            }
        }
    }
}

// Expands the weight a tile of output rows at a time (bounded scratch even for a
// vocabulary-sized matrix) and multiplies each tile with sgemm into its columns of y.
void matmul_by_expansion(const float* x, size_t rows, const Tensor& weight, const float* bias,
                         float* y) {
    constexpr size_t kTileRows = 512;
    const size_t out = weight.dim(0), in = weight.dim(1);
    const size_t row_bytes = storage_bytes(weight.dtype(), in);
    if (bias != nullptr) fill_bias(y, rows, out, bias);
    thread_local ThreadScratch<std::vector<float>> tiles;  // reused across calls of this thread
    std::vector<float>& scratch = *tiles;
    scratch.resize(std::min(out, kTileRows) * in);
    // The team's threads each have their own (empty) thread_local: they get the
    // calling thread's tile by pointer.
    float* const tile = scratch.data();
    for (size_t first = 0; first < out; first += kTileRows) {
        const size_t count = std::min(kTileRows, out - first);
#pragma omp parallel for schedule(static) num_threads(platform::threads_for(count* in * 4))
        for (size_t n = 0; n < count; ++n) {
            dequantize(weight.dtype(), weight.data() + (first + n) * row_bytes, tile + n * in, in);
        }
        parallel_sgemm(x, rows, in, tile, count, y + first, out, bias != nullptr);
    }
}

}  // namespace

void matmul_transposed(const float* x, size_t rows, size_t in, const float* w, size_t out,
                       const float* bias, float* y) {
    if (bias != nullptr) fill_bias(y, rows, out, bias);
    parallel_sgemm(x, rows, in, w, out, y, out, bias != nullptr);
}

Status matmul_weight(const float* x, size_t rows, const Tensor& weight, const float* bias,
                     float* y) {
    if (auto checked = check_weight(weight); !checked) return checked;
    if (weight.dtype() == DType::F32) {
        matmul_transposed(x, rows, weight.dim(1), weight.f32(), weight.dim(0), bias, y);
    } else if (rows < kGemmRows) {
        matmul_by_rows(x, rows, weight, bias, y);
    } else {
        matmul_by_expansion(x, rows, weight, bias, y);
    }
    return {};
}

void reference::matmul_transposed(const float* x, size_t rows, size_t in, const float* w,
                                  size_t out, const float* bias, float* y) {
    for (size_t m = 0; m < rows; ++m) {
        for (size_t n = 0; n < out; ++n) {
            double sum = bias != nullptr ? bias[n] : 0.0;
            for (size_t k = 0; k < in; ++k) sum += double{x[m * in + k]} * w[n * in + k];
            y[m * out + n] = static_cast<float>(sum);
        }
    }
}

Status reference::matmul_weight(const float* x, size_t rows, const Tensor& weight,
                                const float* bias, float* y) {
    if (auto checked = check_weight(weight); !checked) return checked;
    std::vector<float> expanded(weight.element_count());
    reference::dequantize(weight.dtype(), weight.data(), expanded.data(), expanded.size());
    reference::matmul_transposed(x, rows, weight.dim(1), expanded.data(), weight.dim(0), bias, y);
    return {};
}

Status embedding_lookup(const Tensor& table, std::span<const uint32_t> ids, float* out) {
    if (auto checked = check_weight(table); !checked) return checked;
    const size_t vocabulary = table.dim(0), width = table.dim(1);
    for (uint32_t id : ids) {
        if (id >= vocabulary) {
            return fail("token id {} is outside the vocabulary of {} entries", id, vocabulary);
        }
    }
    const size_t row_bytes = storage_bytes(table.dtype(), width);
    platform::parallel_ranges(ids.size(), platform::threads_for_elements(ids.size() * width),
                              [&](size_t begin, size_t end) {
                                  for (size_t i = begin; i < end; ++i) {
                                      dequantize(table.dtype(), table.data() + ids[i] * row_bytes,
                                                 out + i * width, width);
                                  }
                              });
    return {};
}

}  // namespace app_lib::ml
