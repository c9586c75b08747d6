// Loading of linear layers and layer norms by name.
#include "ml/linear_layer.h"

#include <array>
#include <vector>

namespace app_lib::ml {

// Gathers one or more equally shaped matrices, and their biases if wanted, into a single packed
// layer, and loads the scale and offset of a norm. Weights are read name by name, then packed
// together; the first failed read or a failed pack ends the load with its error.
Result<LinearLayer> load_linear_layer(const ModelWeights& weights,
                                      std::span<const std::string> names, size_t out, size_t in,
                                      Bias bias) {
    std::vector<Tensor> matrices;
    std::vector<float> biases;
    for (const std::string& name : names) {
        auto weight = weights.matrix(name + ".weight", std::array{out, in});
        if (!weight) return fail(weight.error());
        matrices.push_back(std::move(*weight));
        if (bias == Bias::Absent) continue;
        auto values = weights.f32(name + ".bias", std::array{out});
        if (!values) return fail(values.error());
        // Biases are appended in the order of the matrices, so with out = 4 output 2 of the second
        // name is at 1 * 4 + 2 = 6.
        biases.insert(biases.end(), values->f32(), values->f32() + out);
    }
    // Pointers are taken only once matrices has stopped growing, since push_back may move its
    // elements.
    std::vector<const Tensor*> parts;
    for (const Tensor& matrix : matrices) parts.push_back(&matrix);
    auto packed = PackedMatrix::pack(parts);
    if (!packed) return fail(packed.error().context(names.front()));
    LinearLayer layer{std::move(*packed), {}};
    if (bias == Bias::Present) {
        const size_t total = biases.size();
        layer.bias = Tensor::from_floats(std::move(biases), std::array{total});
    }
    return layer;
}

Result<NormLayer> load_norm_layer(const ModelWeights& weights, const std::string& name,
                                  size_t width) {
    auto gamma = weights.f32(name + ".weight", std::array{width});
    if (!gamma) return fail(gamma.error());
    auto beta = weights.f32(name + ".bias", std::array{width});
    if (!beta) return fail(beta.error());
    return NormLayer{std::move(*gamma), std::move(*beta)};
}

}  // namespace app_lib::ml
