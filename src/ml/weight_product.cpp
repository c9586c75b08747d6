// Choice between the integer products and the expanded ones.
#include "ml/weight_product.h"

#include <array>

#include "ml/kernels.h"
#include "ml/quantized_matmul.h"

namespace app_lib::ml {

// Neither branch changes what is computed, only how: both take the same arguments and write the
// same rows × out result. The row count takes part in the choice, so one layer can go different
// ways for different batches.
Status multiply_stored(const float* x, size_t rows, const Tensor& weight, const float* bias,
                       float* y) {
    if (quantized_product_suits(weight, rows)) return matmul_quantized(x, rows, weight, bias, y);
    return matmul_weight(x, rows, weight, bias, y);
}

Result<StoredLinear> load_stored_linear(const ModelWeights& weights, const std::string& name,
                                        size_t out, size_t in) {
    auto weight = weights.matrix(name + ".weight", std::array{out, in});
    if (!weight) return fail(weight.error());
    // An error from this lookup ends the load, although multiply_stored itself accepts a null
    // bias.
    auto bias = weights.f32(name + ".bias", std::array{out});
    if (!bias) return fail(bias.error());
    return StoredLinear{std::move(*weight), std::move(*bias)};
}

}  // namespace app_lib::ml
