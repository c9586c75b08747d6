// Products of rows of F32 activations with block-quantized weights, as a decoder
// needs them: the activations are rounded to 8 bits once per call, one scale per
// run of 32 (of 256, a whole block, for the K block types), and every weight
// block is multiplied with them in integers, never expanded to floats. The
// threads of the kernel pool take pieces of the weight rows and read each once.
// AVX-512 VNNI or AVX2 as the processor has them (for a few rows or more,
// tiles of weight rows unpacked once for every activation row, so a long
// prompt loads each weight block once per tile), with the scalar reference
// beside them (the same integer sums: they differ only in float rounding).
#pragma once

#include <cstddef>
#include <span>

#include "lib/error.h"
#include "ml/cpu_features.h"
#include "ml/tensor.h"

namespace app_lib::ml {

// The widest family of the quantized products within the family limit: Avx512
// (the VNNI tiles and steps) only where the processor also has VNNI, VBMI and
// GFNI, else Avx2 or Scalar as it runs them.
KernelFamily quantized_kernel_family();

// Whether matmul_quantized takes weights of this type: every block type.
bool has_quantized_dot(DType dtype);

// y (rows × out) = x (rows × in) · weightᵀ + bias, with weight (out × in) of a type
// that has_quantized_dot accepts; bias optional.
Status matmul_quantized(const float* x, size_t rows, const Tensor& weight, const float* bias,
                        float* y);

// Several products of one input (a layer's query, key and value projections),
// with its rounding done once and one team for all. Every weight has the input's
// width; at most kMaxGroupedProducts of them.
struct QuantizedProduct {
    const Tensor* weight;
    const float* bias;  // optional
    float* y;           // rows × the weight's output rows
};
inline constexpr size_t kMaxGroupedProducts = 4;
Status matmul_quantized_group(const float* x, size_t rows,
                              std::span<const QuantizedProduct> products);

// The gated feed-forward's halves of one input in one call: gate.y = silu(x ·
// gateᵀ) ⊙ (x · upᵀ), with up.y a scratch of the same size. Each piece of the
// work multiplies the same rows of both halves and gates them at once, so that
// the halves never travel between threads. Both weights have one shape.
Status matmul_quantized_gated(const float* x, size_t rows, const QuantizedProduct& gate,
                              const QuantizedProduct& up);

// Whether the integer products are the faster way to multiply `rows` input rows
// by this weight than expanding it to floats for the blocked float product.
bool quantized_product_suits(const Tensor& weight, size_t rows);

namespace reference {
Status matmul_quantized(const float* x, size_t rows, const Tensor& weight, const float* bias,
                        float* y);
}  // namespace reference

}  // namespace app_lib::ml
