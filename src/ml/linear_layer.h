// A linear layer (packed weight, optional bias) and a layer norm, loaded by name
// with their shapes checked, for the model architectures built on gemm.h.
#pragma once

#include <span>
#include <string>

#include "ml/gemm.h"
#include "ml/model_weights.h"

namespace app_lib::ml {

struct LinearLayer {
    PackedMatrix weight;  // out × in
    Tensor bias;          // out values, or empty for a layer without bias

    const float* bias_data() const { return bias.empty() ? nullptr : bias.f32(); }
};

struct NormLayer {
    Tensor gamma, beta;
};

enum class Bias { Present, Absent };

// The layers "<name>.weight" (and "<name>.bias") of one input, stacked along the
// output axis into one product; each holds `out` outputs of `in` inputs.
Result<LinearLayer> load_linear_layer(const ModelWeights& weights,
                                      std::span<const std::string> names, size_t out, size_t in,
                                      Bias bias = Bias::Present);
Result<NormLayer> load_norm_layer(const ModelWeights& weights, const std::string& name,
                                  size_t width);

}  // namespace app_lib::ml
