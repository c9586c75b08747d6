// Choice between the integer products and the expanded ones by row count.
#include "ml/weight_product.h"

#include <array>

#include "ml/kernels.h"
#include "ml/quantized_matmul.h"

namespace app_lib::ml {
namespace {

// Below this many rows the integer products win; from it on, expanding the
// weight once per tile and running sgemm does.
constexpr size_t kQuantizedRows = 32;

}  // namespace

Status multiply_stored(const float* x, size_t rows, const Tensor& weight, const float* bias,
                       float* y) {
    if (rows < kQuantizedRows && has_quantized_dot(weight.dtype())) {
        return matmul_quantized(x, rows, weight, bias, y);
    }
    return matmul_weight(x, rows, weight, bias, y);
}

Result<StoredLinear> load_stored_linear(const ModelWeights& weights, const std::string& name,
                                        size_t out, size_t in) {
    auto weight = weights.matrix(name + ".weight", std::array{out, in});
    if (!weight) return fail(weight.error());
    auto bias = weights.f32(name + ".bias", std::array{out});
    if (!bias) return fail(bias.error());
    return StoredLinear{std::move(*weight), std::move(*bias)};
}

}  // namespace app_lib::ml
