// Dequantization of blocks with known values, element for element as the block
// layouts document them, and the 16-bit float conversions.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "ml/cpu_features.h"
#include "ml/dequantize.h"
#include "ml/half.h"
#include "ml/quant_blocks.h"
#include "support/half_floats.h"
#include "support/test_model_files.h"

namespace app_lib::ml {
namespace {

template <typename Block>
std::vector<float> expand(const Block& block, DType dtype) {
    std::vector<float> out(dtype_info(dtype).block_elements);
    dequantize(dtype, &block, out.data(), out.size());
    return out;
}

// Known-value blocks go through both kernel families.
class Dequantize : public testing::TestWithParam<bool> {
  protected:
    void SetUp() override { force_scalar_kernels(GetParam()); }
    void TearDown() override { force_scalar_kernels(false); }
};

INSTANTIATE_TEST_SUITE_P(Ml, Dequantize, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "scalar" : "optimised"; });

TEST(DequantizeKernels, OptimisedBlocksMatchTheReferenceOnEveryType) {
    std::mt19937_64 random(21);
    for (DType dtype :
         {DType::F16, DType::BF16, DType::Q4_0, DType::Q4_1, DType::Q5_0, DType::Q5_1, DType::Q8_0,
          DType::Q2_K, DType::Q3_K, DType::Q4_K, DType::Q5_K, DType::Q6_K}) {
        SCOPED_TRACE(std::string(dtype_name(dtype)));
        const size_t elements =
            3 * dtype_info(dtype).block_elements + (is_quantized(dtype) ? 0 : 5);
        const auto data = test::random_tensor_data(dtype, 1, elements, 1.0f, random);
        std::vector<float> fast(elements), slow(elements);
        dequantize(dtype, data.data(), fast.data(), elements);
        reference::dequantize(dtype, data.data(), slow.data(), elements);
        EXPECT_EQ(fast, slow);
    }
}

TEST_P(Dequantize, Q4_0AndQ4_1) {
    BlockQ4_0 q4_0{test::f32_to_f16(0.5f), {}};
    BlockQ4_1 q4_1{test::f32_to_f16(0.25f), test::f32_to_f16(-1.0f), {}};
    for (int j = 0; j < 16; ++j) {
        q4_0.qs[j] = static_cast<uint8_t>(j | ((15 - j) << 4));
        q4_1.qs[j] = static_cast<uint8_t>(j | (j << 4));
    }
    const auto a = expand(q4_0, DType::Q4_0);
    const auto b = expand(q4_1, DType::Q4_1);
    for (int j = 0; j < 16; ++j) {
        EXPECT_EQ(a[j], (j - 8) * 0.5f);
        EXPECT_EQ(a[j + 16], (7 - j) * 0.5f);
        EXPECT_EQ(b[j], j * 0.25f - 1.0f);
        EXPECT_EQ(b[j + 16], j * 0.25f - 1.0f);
    }
}

TEST_P(Dequantize, Q5_0AndQ5_1TakeTheFifthBitFromQh) {
    BlockQ5_0 q5_0{test::f32_to_f16(1.0f), {}, {}};
    BlockQ5_1 q5_1{test::f32_to_f16(2.0f), test::f32_to_f16(0.5f), {}, {}};
    const uint32_t even_low_and_all_high = 0xffff5555u;  // bit j: element j; bit j+16: element j+16
    const uint32_t low_half_only = 0x0000ffffu;
    std::memcpy(q5_0.qh, &even_low_and_all_high, 4);
    std::memcpy(q5_1.qh, &low_half_only, 4);
    for (int j = 0; j < 16; ++j) {
        q5_0.qs[j] = 3 | (5 << 4);
        q5_1.qs[j] = 1 | (2 << 4);
    }
    const auto a = expand(q5_0, DType::Q5_0);
    const auto b = expand(q5_1, DType::Q5_1);
    for (int j = 0; j < 16; ++j) {
        EXPECT_EQ(a[j], j % 2 == 0 ? 3.0f : -13.0f);
        EXPECT_EQ(a[j + 16], 5.0f);
        EXPECT_EQ(b[j], 17 * 2.0f + 0.5f);
        EXPECT_EQ(b[j + 16], 2 * 2.0f + 0.5f);
    }
}

TEST_P(Dequantize, Q8_0) {
    BlockQ8_0 block{test::f32_to_f16(0.125f), {}};
    for (int j = 0; j < 32; ++j) block.qs[j] = static_cast<int8_t>(j * 8 - 128);
    const auto y = expand(block, DType::Q8_0);
    for (int j = 0; j < 32; ++j) EXPECT_EQ(y[j], (j * 8 - 128) * 0.125f);
}

// Packs eight six-bit scales and mins the way the K block types store them.
void pack_scales(const uint8_t (&scales)[8], const uint8_t (&mins)[8], uint8_t* out) {
    for (int j = 0; j < 4; ++j) {
        out[j] = static_cast<uint8_t>(scales[j] | ((scales[j + 4] >> 4) << 6));
        out[j + 4] = static_cast<uint8_t>(mins[j] | ((mins[j + 4] >> 4) << 6));
        out[j + 8] = static_cast<uint8_t>((scales[j + 4] & 0xf) | ((mins[j + 4] & 0xf) << 4));
    }
}

TEST_P(Dequantize, Q4_KAndQ5_KWithSixBitScalesAndMins) {
    const uint8_t scales[8] = {1, 2, 3, 4, 17, 33, 50, 63};
    const uint8_t mins[8] = {0, 1, 2, 3, 20, 40, 63, 5};
    BlockQ4_K q4{test::f32_to_f16(1.0f), test::f32_to_f16(0.5f), {}, {}};
    BlockQ5_K q5{test::f32_to_f16(0.25f), test::f32_to_f16(2.0f), {}, {}, {}};
    pack_scales(scales, mins, q4.scales);
    pack_scales(scales, mins, q5.scales);
    for (int l = 0; l < 128; ++l) {
        q4.qs[l] = q5.qs[l] = static_cast<uint8_t>((l % 16) | (((l + 3) % 16) << 4));
    }
    for (int l = 0; l < 32; ++l) q5.qh[l] = static_cast<uint8_t>(l * 7);
    const auto a = expand(q4, DType::Q4_K);
    const auto b = expand(q5, DType::Q5_K);
    // Element i: sub-block s = i / 32 reads byte 32 * (s / 2) + i % 32, low nibble for
    // even s and high for odd; Q5_K adds 16 when bit s of qh[i % 32] is set.
    for (int i = 0; i < 256; ++i) {
        const int s = i / 32, l = i % 32;
        const uint8_t byte = q4.qs[32 * (s / 2) + l];
        const int nibble = s % 2 == 0 ? byte & 0xf : byte >> 4;
        EXPECT_EQ(a[i], 1.0f * scales[s] * nibble - 0.5f * mins[s]) << i;
        const int q = nibble + ((q5.qh[l] >> s) & 1) * 16;
        EXPECT_EQ(b[i], 0.25f * scales[s] * q - 2.0f * mins[s]) << i;
    }
}

TEST_P(Dequantize, Q6_KWithSignedScales) {
    BlockQ6_K block{};
    for (int i = 0; i < 128; ++i) block.ql[i] = static_cast<uint8_t>(i * 37);
    for (int i = 0; i < 64; ++i) block.qh[i] = static_cast<uint8_t>(i * 53 + 1);
    for (int i = 0; i < 16; ++i) block.scales[i] = static_cast<int8_t>(i * 17 - 128);
    block.d = test::f32_to_f16(0.5f);
    const auto y = expand(block, DType::Q6_K);
    // Element i: half h = i / 128, quarter r = (i % 128) / 32, l = i % 32. The low four
    // bits come from ql[64h + l + 32 (r odd)], low nibble for r < 2; the high two bits
    // are bits 2r of qh[32h + l]; the scale is scales[8h + l / 16 + 2r].
    for (int i = 0; i < 256; ++i) {
        const int h = i / 128, r = (i % 128) / 32, l = i % 32;
        const uint8_t low_byte = block.ql[64 * h + l + (r % 2) * 32];
        const int low = r < 2 ? low_byte & 0xf : low_byte >> 4;
        const int high = (block.qh[32 * h + l] >> (2 * r)) & 3;
        const int scale = block.scales[8 * h + l / 16 + 2 * r];
        EXPECT_EQ(y[i], 0.5f * scale * ((low | (high << 4)) - 32)) << i;
    }
}

TEST_P(Dequantize, Q2_KAndQ3_KWithSubBlocksOfSixteen) {
    BlockQ2_K q2{};
    BlockQ3_K q3{};
    for (int i = 0; i < 64; ++i) q2.qs[i] = q3.qs[i] = static_cast<uint8_t>(i * 29 + 7);
    for (int i = 0; i < 32; ++i) q3.hmask[i] = static_cast<uint8_t>(i * 13 + 5);
    for (int s = 0; s < 16; ++s) q2.scales[s] = static_cast<uint8_t>(s | ((15 - s) << 4));
    // Q3_K's sixteen six-bit scales: the low nibbles in bytes 0–7 (scales 0–7 in
    // the low nibbles, 8–15 in the high ones), the top two bits in bytes 8–11
    // (scale s in bits 2 (s / 4) of byte 8 + s % 4).
    int q3_scales[16];
    for (int s = 0; s < 16; ++s) {
        q3_scales[s] = (s * 11 + 3) % 64;
        const int nibble = q3_scales[s] & 0xf, top = q3_scales[s] >> 4;
        q3.scales[s % 8] |= static_cast<uint8_t>(s < 8 ? nibble : nibble << 4);
        q3.scales[8 + s % 4] |= static_cast<uint8_t>(top << (2 * (s / 4)));
    }
    q2.d = test::f32_to_f16(0.5f);
    q2.dmin = test::f32_to_f16(0.25f);
    q3.d = test::f32_to_f16(0.125f);
    const auto a = expand(q2, DType::Q2_K);
    const auto b = expand(q3, DType::Q3_K);
    // Element i: half h = i / 128, run r = (i % 128) / 32, l = i % 32; its two low
    // bits are bits 2r of qs[32h + l], Q3_K's third is bit 4h + r of hmask[l];
    // sub-block i / 16.
    for (int i = 0; i < 256; ++i) {
        const int h = i / 128, r = (i % 128) / 32, l = i % 32, s = i / 16;
        const int low = (q2.qs[32 * h + l] >> (2 * r)) & 3;
        EXPECT_EQ(a[i], 0.5f * s * low - 0.25f * (15 - s)) << i;
        const int code = low | (((q3.hmask[l] >> (4 * h + r)) & 1) << 2);
        EXPECT_EQ(b[i], 0.125f * (q3_scales[s] - 32) * (code - 4)) << i;
    }
}

TEST(HalfFloats, ConvertExactlyAndRoundToNearestEven) {
    const std::pair<uint16_t, float> halves[] = {{0x3c00, 1.0f},
                                                 {0xc000, -2.0f},
                                                 {0x7bff, 65504.0f},
                                                 {0x0001, std::ldexp(1.0f, -24)},
                                                 {0x03ff, std::ldexp(1023.0f, -24)},
                                                 {0x8000, -0.0f},
                                                 {0x7c00, std::numeric_limits<float>::infinity()}};
    for (const auto& [bits, value] : halves) {
        EXPECT_EQ(f16_to_f32(bits), value) << bits;
        EXPECT_EQ(test::f32_to_f16(value), bits) << value;
    }
    EXPECT_TRUE(std::isnan(f16_to_f32(0x7e00)));
    EXPECT_EQ(test::f32_to_f16(1.0f + std::ldexp(1.0f, -11)), 0x3c00);      // tie: down to even
    EXPECT_EQ(test::f32_to_f16(1.0f + 3 * std::ldexp(1.0f, -11)), 0x3c02);  // tie: up to even
    EXPECT_EQ(test::f32_to_f16(70000.0f), 0x7c00);
    EXPECT_EQ(test::f32_to_bf16(1.0f), 0x3f80);
    EXPECT_EQ(test::f32_to_bf16(1.0f + std::ldexp(1.0f, -8)), 0x3f80);  // tie: down to even
    EXPECT_EQ(bf16_to_f32(0xc0a0), -5.0f);

    // The vectorised array conversions agree with the scalar ones on an odd length.
    std::vector<uint16_t> bits(19);
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<uint16_t>(0x3000 + i * 1111);
    std::vector<float> from_f16(bits.size()), from_bf16(bits.size());
    convert_f16_to_f32(bits.data(), from_f16.data(), bits.size());
    convert_bf16_to_f32(bits.data(), from_bf16.data(), bits.size());
    for (size_t i = 0; i < bits.size(); ++i) {
        EXPECT_EQ(std::bit_cast<uint32_t>(from_f16[i]),
                  std::bit_cast<uint32_t>(f16_to_f32(bits[i])));
        EXPECT_EQ(std::bit_cast<uint32_t>(from_bf16[i]),
                  std::bit_cast<uint32_t>(bf16_to_f32(bits[i])));
    }
}

}  // namespace
}  // namespace app_lib::ml
