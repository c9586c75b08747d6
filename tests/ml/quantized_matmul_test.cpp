// Integer products of block-quantized weights with 8-bit activations: the AVX2
// and scalar paths agree, and both stay within the activations' rounding of
// the exact product of the expanded weights.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "ml/cpu_features.h"
#include "ml/kernels.h"
#include "ml/quantized_kernels.h"
#include "ml/quantized_matmul.h"
#include "support/kernel_family_limit.h"
#include "support/test_model_files.h"

namespace app_lib::ml {
namespace {

// The vectorised families this processor runs.
std::vector<KernelFamily> available_families() {
    std::vector<KernelFamily> families;
    if (cpu_features().avx2()) families.push_back(KernelFamily::Avx2);
    if (quantized_kernel_family() == KernelFamily::Avx512) {
        families.push_back(KernelFamily::Avx512);
    }
    return families;
}

TEST(QuantizedMatmul, AgreesWithTheExpandedProductOnEveryPath) {
    constexpr size_t kOut = 37;  // not a whole number of weight-row tiles
    const struct {
        size_t in, rows;
    } shapes[] = {
        {768, 1},     // a decoder step
        {320, 1},     // a step whose last four 32-element blocks are only two
        {2560, 1},    // a step of several batches of sixteen activation runs
        {512, 2},     // two rows, still a row at a time
        {768, 5},     // tiles of four activation rows and of one
        {896, 7},     // tiles of four, two and one
        {4096, 150},  // many tiles of eight, then four and two
        {224, 3},     // an odd count of 32-element blocks (only those types)
    };
    std::mt19937_64 random(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (DType dtype : {DType::Q4_0, DType::Q4_1, DType::Q5_0, DType::Q5_1, DType::Q8_0,
                        DType::Q2_K, DType::Q3_K, DType::Q4_K, DType::Q5_K, DType::Q6_K}) {
        ASSERT_TRUE(has_quantized_dot(dtype));
        for (const auto& [in, rows] : shapes) {
            if (in % dtype_info(dtype).block_elements != 0) continue;
            SCOPED_TRACE(fmt::format("{}, {} × {}", dtype_name(dtype), rows, in));
            const auto data = test::random_tensor_data(dtype, kOut, in, 1.0f, random);
            const std::array shape{kOut, in};
            auto weight = Tensor::view(dtype, shape, data.data(), nullptr);
            ASSERT_TRUE(weight);
            std::vector<float> x(rows * in), bias(kOut);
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
            for (KernelFamily family : available_families()) {
                const test::KernelFamilyLimit limit(family);
                ASSERT_TRUE(matmul_quantized(x.data(), rows, *weight, bias.data(), fast.data()));
                for (size_t i = 0; i < exact.size(); ++i) {
                    // Same integer sums: only the float accumulation order differs.
                    ASSERT_NEAR(fast[i], scalar[i], 1e-5f * std::abs(scale))
                        << "family " << static_cast<int>(family) << ", output " << i;
                }
            }
        }
    }
}

struct WeightPart {
    DType dtype;
    size_t out;
};

// Random weights of the parts' types and output rows, all `in` wide.
struct RandomWeights {
    std::vector<std::vector<std::byte>> data;
    std::vector<Tensor> tensors;

    RandomWeights(std::span<const WeightPart> parts, size_t in, std::mt19937_64& random) {
        for (const auto& part : parts) {
            data.push_back(test::random_tensor_data(part.dtype, part.out, in, 1.0f, random));
            const std::array shape{part.out, in};
            tensors.push_back(*Tensor::view(part.dtype, shape, data.back().data(), nullptr));
        }
    }
};

// One input through several weights at once (a layer's query, key and value)
// gives what each product gives alone.
TEST(QuantizedMatmul, GroupedProductsMatchSingleOnes) {
    constexpr size_t kIn = 512, kRows = 3;
    std::mt19937_64 random(11);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    const WeightPart parts[] = {{DType::Q4_K, 37}, {DType::Q6_K, 6}, {DType::Q5_0, 9}};
    const RandomWeights random_weights(parts, kIn, random);
    const std::vector<Tensor>& weights = random_weights.tensors;
    std::vector<float> x(kRows * kIn), bias(37);
    for (float& v : x) v = uniform(random);
    for (float& v : bias) v = uniform(random);
    std::vector<std::vector<float>> grouped, single;
    std::vector<QuantizedProduct> products;
    for (size_t i = 0; i < weights.size(); ++i) {
        grouped.emplace_back(kRows * parts[i].out);
        single.emplace_back(kRows * parts[i].out);
        const float* b = i == 0 ? bias.data() : nullptr;
        products.push_back({&weights[i], b, grouped[i].data()});
        ASSERT_TRUE(matmul_quantized(x.data(), kRows, weights[i], b, single[i].data()));
    }
    ASSERT_TRUE(matmul_quantized_group(x.data(), kRows, products));
    EXPECT_EQ(grouped, single);

    std::vector<float> narrow(kRows * 4);
    const std::array shape{size_t{4}, size_t{256}};
    const auto other = Tensor::view(DType::Q4_K, shape, random_weights.data[0].data(), nullptr);
    products.push_back({&*other, nullptr, narrow.data()});
    EXPECT_EQ(matmul_quantized_group(x.data(), kRows, products).error().message(),
              "products of one input must share its width 512, not 256");
}

// A decoder step's group large enough to be cut into many pieces, of row
// counts that are not multiples of four: every row of every product is written
// once, with what the product gives alone.
TEST(QuantizedMatmul, GroupCutIntoManyPiecesWritesEveryRow) {
    constexpr size_t kIn = 512;
    std::mt19937_64 random(12);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    const WeightPart parts[] = {{DType::Q4_K, 503}, {DType::Q8_0, 1001}, {DType::Q6_K, 7}};
    const RandomWeights random_weights(parts, kIn, random);
    const std::vector<Tensor>& weights = random_weights.tensors;
    std::vector<std::vector<float>> grouped, single;
    std::vector<QuantizedProduct> products;
    std::vector<float> x(kIn);
    for (float& v : x) v = uniform(random);
    for (size_t i = 0; i < weights.size(); ++i) {
        grouped.emplace_back(parts[i].out, std::nanf(""));
        single.emplace_back(parts[i].out);
        products.push_back({&weights[i], nullptr, grouped[i].data()});
        ASSERT_TRUE(matmul_quantized(x.data(), 1, weights[i], nullptr, single[i].data()));
    }
    for (int call = 0; call < 3; ++call) {  // back to back, as a step's layers run
        ASSERT_TRUE(matmul_quantized_group(x.data(), 1, products));
        EXPECT_EQ(grouped, single);
    }
}

// The gated halves in one call give the two products gated after them, for a
// step and for tiles of rows; halves of two shapes are refused.
TEST(QuantizedMatmul, GatedHalvesAreTheProductsGated) {
    constexpr size_t kIn = 512, kOut = 203;
    std::mt19937_64 random(14);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    const WeightPart parts[] = {{DType::Q4_K, kOut}, {DType::Q6_K, kOut}, {DType::Q4_K, 8}};
    const RandomWeights random_weights(parts, kIn, random);
    const std::vector<Tensor>& weights = random_weights.tensors;
    for (size_t rows : {size_t{1}, size_t{5}}) {
        std::vector<float> x(rows * kIn);
        for (float& v : x) v = uniform(random);
        std::vector<float> gate(rows * kOut), up(rows * kOut), gated(rows * kOut),
            scratch(rows * kOut);
        ASSERT_TRUE(matmul_quantized(x.data(), rows, weights[0], nullptr, gate.data()));
        ASSERT_TRUE(matmul_quantized(x.data(), rows, weights[1], nullptr, up.data()));
        silu_multiply(gate.data(), up.data(), gate.size());
        ASSERT_TRUE(matmul_quantized_gated(x.data(), rows, {&weights[0], nullptr, gated.data()},
                                           {&weights[1], nullptr, scratch.data()}));
        EXPECT_EQ(gated, gate) << rows << " rows";
    }
    std::vector<float> y(kOut), narrow(8);
    EXPECT_EQ(matmul_quantized_gated(y.data(), 1, {&weights[0], nullptr, y.data()},
                                     {&weights[2], nullptr, narrow.data()})
                  .error()
                  .message(),
              "the gated halves must share one shape, not [203, 512] and [8, 512]");
}

// The vectorised roundings of the activations give the plain rounding's
// codes, scales and sums exactly: runs of 32 and of 256, batches of sixteen
// runs cut short (AVX-512), runs of zeros, a run dominated by one value, and
// values halfway between two codes (rounded to the even one).
TEST(QuantizedMatmul, VectorisedRoundingIsThePlainOne) {
    if (!cpu_features().avx2()) GTEST_SKIP();
    const bool vnni = quantized_kernel_family() == KernelFamily::Avx512;
    const struct {
        size_t rows, in, run;
    } shapes[] = {{3, 224, 32}, {1, 4864, 32}, {2, 512, 256}, {5, 768, 256}};
    std::mt19937_64 random(13);
    std::uniform_int_distribution<int> halves(-254, 254);
    for (const auto& [rows, in, run] : shapes) {
        SCOPED_TRACE(fmt::format("{} × {}, runs of {}", rows, in, run));
        // Halves of codes where a run's largest magnitude is 127.
        std::vector<float> x(rows * in);
        for (float& v : x) v = static_cast<float>(halves(random)) / 2;
        for (size_t at = 0; at < x.size(); at += run) x[at] = 127;
        std::fill(x.begin() + 32, x.begin() + 64, 0.0f);
        x[70] = 1e4f;
        const auto same = [&](const quantized::Activations& plain,
                              const quantized::Activations& vectorised) {
            for (size_t m = 0; m < rows; ++m) {
                const auto p = plain.row(m), v = vectorised.row(m);
                EXPECT_TRUE(std::equal(p.codes, p.codes + in, v.codes));
                EXPECT_TRUE(std::equal(p.scales, p.scales + in / 32, v.scales));
                EXPECT_TRUE(std::equal(p.sums, p.sums + in / 16, v.sums));
                EXPECT_TRUE(std::equal(p.scaled_sums, p.scaled_sums + in / 16, v.scaled_sums));
            }
        };
        quantized::Activations plain, avx2, avx512;
        plain.quantize(x.data(), rows, in, run, quantized::quantize_run);
        avx2.quantize(x.data(), rows, in, run, quantized::quantize_run_avx2);
        same(plain, avx2);
        if (vnni) {
            avx512.quantize_avx512(x.data(), rows, in, run, 0);  // no step forms
            same(plain, avx512);
        }
    }
}

TEST(QuantizedMatmul, RefusesTypesWithoutAnIntegerProduct) {
    const std::vector<float> values(64, 1.0f);
    const std::array shape{size_t{2}, size_t{32}};
    const Tensor weight = Tensor::from_floats(values, shape);
    for (DType dtype : {DType::F32, DType::F16, DType::BF16}) {
        EXPECT_FALSE(has_quantized_dot(dtype));
    }
    std::vector<float> y(2);
    auto refused = matmul_quantized(values.data(), 1, weight, nullptr, y.data());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "no quantized product for a F32 weight of shape [2, 32]");
}

}  // namespace
}  // namespace app_lib::ml
