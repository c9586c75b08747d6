// Integer products of block-quantized weights with 8-bit activations: the AVX2
// and scalar paths agree, and both stay within the activations' rounding of
// the exact product of the expanded weights.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "ml/cpu_features.h"
#include "ml/kernels.h"
#include "ml/quantized_matmul.h"
#include "support/test_model_files.h"

namespace app_lib::ml {
namespace {

// The vectorised families this processor runs.
std::vector<QuantizedKernels> available_kernels() {
    std::vector<QuantizedKernels> kernels;
    if (cpu_has_avx2_fma()) kernels.push_back(QuantizedKernels::Avx2);
    if (best_quantized_kernels() == QuantizedKernels::Avx512Vnni) {
        kernels.push_back(QuantizedKernels::Avx512Vnni);
    }
    return kernels;
}

TEST(QuantizedMatmul, AgreesWithTheExpandedProductOnEveryPath) {
    constexpr size_t kOut = 37, kIn = 512;
    std::mt19937_64 random(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (DType dtype : {DType::Q8_0, DType::Q4_0, DType::Q4_K, DType::Q6_K}) {
        SCOPED_TRACE(std::string(dtype_name(dtype)));
        ASSERT_TRUE(has_quantized_dot(dtype));
        const auto data = test::random_tensor_data(dtype, kOut, kIn, 1.0f, random);
        const std::array shape{kOut, kIn};
        auto weight = Tensor::view(dtype, shape, data.data(), nullptr);
        ASSERT_TRUE(weight);
        for (size_t rows : {size_t{1}, size_t{3}}) {
            std::vector<float> x(rows * kIn), bias(kOut);
            for (float& v : x) v = uniform(random);
            for (float& v : bias) v = uniform(random);
            std::fill(x.begin(), x.begin() + 64, 0.0f);  // all-zero runs have no scale

            std::vector<float> exact(rows * kOut), scalar(rows * kOut), fast(rows * kOut);
            ASSERT_TRUE(
                reference::matmul_weight(x.data(), rows, *weight, bias.data(), exact.data()));
            ASSERT_TRUE(
                reference::matmul_quantized(x.data(), rows, *weight, bias.data(), scalar.data()));
            const float scale = std::ranges::max(exact, {}, [](float v) { return std::abs(v); });
            for (size_t i = 0; i < exact.size(); ++i) {
                // 8-bit activations: about 1/254 of each run's largest value per term.
                ASSERT_NEAR(scalar[i], exact[i], 0.02f * std::abs(scale)) << "output " << i;
            }
            for (QuantizedKernels kernels : available_kernels()) {
                ASSERT_TRUE(matmul_quantized_with(kernels, x.data(), rows, *weight, bias.data(),
                                                  fast.data()));
                for (size_t i = 0; i < exact.size(); ++i) {
                    // Same integer sums: only the float accumulation order differs.
                    ASSERT_NEAR(fast[i], scalar[i], 1e-5f * std::abs(scale))
                        << "kernels " << static_cast<int>(kernels) << ", output " << i;
                }
            }
        }
    }
}

TEST(QuantizedMatmul, RefusesTypesWithoutAnIntegerProduct) {
    const std::vector<float> values(64, 1.0f);
    const std::array shape{size_t{2}, size_t{32}};
    const Tensor weight = Tensor::from_floats(values, shape);
    EXPECT_FALSE(has_quantized_dot(DType::F32));
    EXPECT_FALSE(has_quantized_dot(DType::Q5_K));
    std::vector<float> y(2);
    auto refused = matmul_quantized(values.data(), 1, weight, nullptr, y.data());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "no quantized product for a F32 weight of shape [2, 32]");
}

}  // namespace
}  // namespace app_lib::ml
