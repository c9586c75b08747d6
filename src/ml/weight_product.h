// Products of activation rows with a linear layer's weight in the type it is
// stored in, for models whose matrices stay quantized in the file's mapping:
// through the integer products of the block types where they suit the row
// count (quantized_product_suits), otherwise through matmul_weight, which
// expands the weight a tile at a time for sgemm.
#pragma once

#include <cstddef>
#include <string>

#include "lib/error.h"
#include "ml/model_weights.h"
#include "ml/tensor.h"

namespace app_lib::ml {

// y (rows × out) = x (rows × in) · weightᵀ + bias, weight (out × in) of any type;
// bias optional.
Status multiply_stored(const float* x, size_t rows, const Tensor& weight, const float* bias,
                       float* y);

// A linear layer with its bias, the weight as the file stores it.
struct StoredLinear {
    Tensor weight;  // out × in
    Tensor bias;    // out values, F32

    Status apply(const float* x, size_t rows, float* y) const {
        return multiply_stored(x, rows, weight, bias.f32(), y);
    }
};

// "<name>.weight" (out × in) and "<name>.bias" (out).
Result<StoredLinear> load_stored_linear(const ModelWeights& weights, const std::string& name,
                                        size_t out, size_t in);

}  // namespace app_lib::ml
