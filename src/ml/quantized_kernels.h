// Inside the quantized products (quantized_matmul.cpp and the kernel families
// beside it): the activations rounded to 8 bits, and the form of a family's
// kernel. Not for callers outside src/ml/quantized_*.
//
// An activation run of 32 values a_j = d · q_j (q_j in ±127) meets a weight run
// w_j = dw · (c_j − offset) with unsigned codes c_j, so Σ w_j a_j = dw · (d · Σ c_j q_j
// − offset · d · Σ q_j): the products of unsigned weight codes with signed
// activations (what vpmaddubsw and vpdpbusd multiply) and the scaled sums of the
// activation codes, kept per 16 because some block types scale each 16 apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ml/tensor.h"

namespace app_lib::ml::quantized {

// The activations' scales are kept one per 32 values. Weights of the K block
// types are met with runs of 256 values under one scale (the same scale in each
// of its eight entries), so that their kernels sum a whole block in integers.
inline constexpr size_t kRun = 32;
inline constexpr size_t kBlockRun = 256;

// From this many activation rows on, the AVX-512 VNNI and the AVX2 kernels
// unpack tiles of weight rows once and meet them with every activation row.
inline constexpr size_t kStagedRows = 3;

class Activations {
  public:
    // Rounds rows × in values (in a multiple of `run`, 32 or 256) in runs of
    // `run` values under one scale, each run by `round` (quantize_run or a
    // vectorised form of it). Buffers are kept for the next call.
    using RoundRun = void (*)(const float* x, size_t length, float& scale, int8_t* codes,
                              int32_t* sums);
    void quantize(const float* x, size_t rows, size_t in, size_t run, RoundRun round);

    // One row's codes, its scales (one per 32), the sums of each 16 codes and
    // those sums times their scale.
    struct Row {
        const int8_t* codes;
        const float* scales;
        const int32_t* sums;
        const float* scaled_sums;
    };

    size_t rows() const { return rows_; }
    size_t width() const { return in_; }
    Row row(size_t m) const {
        return {codes_.data() + m * in_, scales_.data() + m * (in_ / kRun),
                sums_.data() + m * (in_ / 16), scaled_sums_.data() + m * (in_ / 16)};
    }

    // The step forms below that a product needs, by its weights' types.
    enum StepForm : unsigned { kQuads = 1, kPairs = 2, kBlocks = 4 };

    // quantize with AVX-512 (quantized_steps_vnni.cpp), which the VNNI family
    // runs: the same codes, scales and sums, and the step forms asked for (a
    // StepForm set; each is written, and read by every thread, per call).
    void quantize_avx512(const float* x, size_t rows, size_t in, size_t run, unsigned forms);

    // The forms in which the AVX-512 VNNI decoder-step dots meet a row. Of
    // runs of 32: Q4_0 is met four blocks (128 codes, a "quad") at a time and
    // Q8_0 two (64 codes, a "pair"), each as sixteen 32-bit lanes of vpdpbusd,
    // the last quad or pair padded with zeros. Of runs of 256: Q4_K a block at
    // a time, its sub-blocks of 32 codes in the order its nibbles hold them.
    struct StepRow {
        const int8_t* quad_codes;   // per quad: its blocks' first sixteen codes, then their last
        const int32_t* quad_zero;   // per quad, lane l: −8 × the eight codes lane l meets
        const float* quad_scales;   // per quad, lane l: the scale of block l / 4
        const int32_t* pair_zero;   // per four codes: −128 × their sum
        const float* pair_scales;   // per pair, lane l: the scale of block l / 8
        const int8_t* block_codes;  // per block: sub-blocks 0, 2, 1, 3, 4, 6, 5, 7
        const int16_t* block_sums;  // per block: eight zeros, then each sub-block's sum
    };
    StepRow step_row(size_t m) const {
        const size_t quads = (in_ + 127) / 128, pairs = (in_ + 63) / 64, blocks = in_ / kBlockRun;
        // Null for the forms not made.
        const auto at = [m](const auto& form, size_t per_row) {
            return form.empty() ? nullptr : form.data() + m * per_row;
        };
        return {at(quad_codes_, quads * 128), at(quad_zero_, quads * 16),
                at(quad_scales_, quads * 16), at(pair_zero_, pairs * 16),
                at(pair_scales_, pairs * 16), at(block_codes_, in_),
                at(block_sums_, blocks * 16)};
    }

  private:
    void prepare_run_forms(bool quads, bool pairs);
    void prepare_block_forms(bool with_blocks);

    size_t rows_ = 0, in_ = 0;
    std::vector<int8_t> codes_;       // rows × in
    std::vector<float> scales_;       // one per run
    std::vector<int32_t> sums_;       // one per 16 codes
    std::vector<float> scaled_sums_;  // the run's scale × each sum
    std::vector<int8_t> quad_codes_, block_codes_;
    std::vector<int32_t> quad_zero_, pair_zero_;
    std::vector<float> quad_scales_, pair_scales_;
    std::vector<int16_t> block_sums_;
};

// The obvious rounding of one run of `length` values (a multiple of 32), with
// the sums of each 16 codes, and the same on eight values at a time (AVX2),
// which matches it exactly.
void quantize_run(const float* x, size_t length, float& scale, int8_t* codes, int32_t* sums);
void quantize_run_avx2(const float* x, size_t length, float& scale, int8_t* codes, int32_t* sums);

// y[m · ldy + n] = bias[n] (0 without bias) + weight row n · activation row m, for
// the weight rows first ≤ n < last and every activation row. Rows of the weight
// are row_bytes apart.
struct RowRange {
    const std::byte* weight;
    size_t row_bytes;
    size_t first, last;
    const float* bias;
    float* y;
    size_t ldy;
};
using RowsKernel = void (*)(const RowRange& range, const Activations& a);

// The AVX-512 VNNI kernels of a decoder step (fewer than kStagedRows
// activation rows) and of many rows: null for a type (or a width) they do not
// take.
RowsKernel vnni_step_kernel(DType dtype, size_t in);
RowsKernel vnni_tile_kernel(DType dtype, size_t in);
// The AVX2 kernels of many rows (quantized_tiles_avx2.cpp): null for a type
// they do not take.
RowsKernel avx2_tile_kernel(DType dtype);

}  // namespace app_lib::ml::quantized
