// Matrix products of linear layers over many input rows (encoder passes, prompt
// processing): the weight is packed once, at load, into the layout the
// microkernels stream, and each product finishes its tiles in place (bias,
// residual, activation) instead of making further passes over the output.
//
// The packed layout is a run of column panels: panel p holds output columns
// p · kPanelWidth ... + kPanelWidth − 1 as `in` rows of kPanelWidth floats (row k
// holds the weights of input k), zero past `out`. An AVX-512 microkernel and an
// AVX2 one read it, chosen at run time by the processor's features; the scalar
// reference reads the same layout the obvious way.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "lib/error.h"
#include "ml/kernels.h"
#include "ml/tensor.h"

namespace app_lib::ml {

// The rows of `weights` stacked one on another, as a fused product reads them:
// each must be a contiguous matrix of the first one's columns. `use` names
// what is made of them in the error ("pack", "quantize").
struct StackedShape {
    size_t out = 0;
    size_t in = 0;
};
Result<StackedShape> stacked_shape(std::span<const Tensor* const> weights, std::string_view use);

class PackedMatrix {
  public:
    static constexpr size_t kPanelWidth = 32;

    PackedMatrix() = default;

    // The weights of linear layers (each out_i × in, any dtype), stacked along the
    // output axis: [query; key; value] packs three layers as one product.
    static Result<PackedMatrix> pack(std::span<const Tensor* const> weights);
    static Result<PackedMatrix> pack(const Tensor& weight);

    size_t out() const { return out_; }
    size_t in() const { return in_; }
    size_t panels() const { return (out_ + kPanelWidth - 1) / kPanelWidth; }
    const float* panel(size_t index) const { return data_.get() + index * in_ * kPanelWidth; }
    // Weight of output `n` for input `k`, as the unpacked (out × in) matrix holds it.
    float at(size_t n, size_t k) const {
        return panel(n / kPanelWidth)[k * kPanelWidth + n % kPanelWidth];
    }

  private:
    struct Free {
        void operator()(float* data) const;
    };
    size_t out_ = 0, in_ = 0;
    std::unique_ptr<float[], Free> data_;  // cache-line aligned
};

// What a product does to each output value before it is stored, in this order:
// + bias[column], + row_bias[row][column], + residual[row, column], then the
// activation; and then, when norm_gamma is set, the layer norm of each whole
// row (rows of y must then be contiguous: ldy == out).
struct GemmEpilogue {
    const float* bias = nullptr;      // `out` values, or none
    const float* residual = nullptr;  // rows × out, ldy apart; may be y itself
    Activation activation = Activation::None;
    const float* norm_gamma = nullptr;  // `out` values each, or none
    const float* norm_beta = nullptr;
    float norm_eps = 0;
    // Per row, `out` values (rows may share them: a sequence's tokens), or none.
    const float* const* row_bias = nullptr;
};

// For the products' drivers (this one and int8_gemm.h): adds to `rows` rows of
// y (ldy apart) of `cols` columns their row_bias rows' values from `column` on.
// AVX2.
void add_row_bias(const float* const* row_bias, size_t column, size_t rows, size_t cols, float* y,
                  size_t ldy);

// y (rows × out, rows ldy apart) = x (rows × in, rows ldx apart) · Wᵀ, finished by
// the epilogue. Split over the OpenMP team in blocks of rows and panels.
void gemm(const float* x, size_t rows, size_t ldx, const PackedMatrix& w,
          const GemmEpilogue& epilogue, float* y, size_t ldy);

namespace reference {
void gemm(const float* x, size_t rows, size_t ldx, const PackedMatrix& w,
          const GemmEpilogue& epilogue, float* y, size_t ldy);
}  // namespace reference

}  // namespace app_lib::ml
