// Products of a few rows of F32 activations with block-quantized weights, as a
// decoder step needs them: the activations are rounded to 8 bits per run of 32
// (one scale each) once per call, and every weight block is dotted with them in
// integers, never expanded to floats. Output rows are spread over the OpenMP
// team; AVX-512 VNNI or AVX2 as the processor has them, with the scalar
// reference beside them (the same integer sums: they differ only in float
// rounding).
#pragma once

#include <cstddef>

#include "lib/error.h"
#include "ml/tensor.h"

namespace app_lib::ml {

enum class QuantizedKernels { Scalar, Avx2, Avx512Vnni };

// The fastest family this processor runs (Scalar when the scalar kernels are forced).
QuantizedKernels best_quantized_kernels();

// Whether matmul_quantized takes weights of this type (Q4_0, Q8_0, Q4_K, Q6_K).
bool has_quantized_dot(DType dtype);

// y (rows × out) = x (rows × in) · weightᵀ + bias, with weight (out × in) of a type
// that has_quantized_dot accepts; bias optional.
Status matmul_quantized(const float* x, size_t rows, const Tensor& weight, const float* bias,
                        float* y);

// With a chosen family, which the processor must run (tests compare them).
Status matmul_quantized_with(QuantizedKernels kernels, const float* x, size_t rows,
                             const Tensor& weight, const float* bias, float* y);

namespace reference {
Status matmul_quantized(const float* x, size_t rows, const Tensor& weight, const float* bias,
                        float* y);
}  // namespace reference

}  // namespace app_lib::ml
