// Dequantization of every element type, block by block (plain scalar code: the
// quantized products dequantize one row at a time into cache, so this is not
// their bottleneck).
#include "ml/dequantize.h"

#include <cstring>

#include "ml/half.h"
#include "ml/quant_blocks.h"

namespace app_lib::ml {
namespace {

void dequantize_block(const BlockQ4_0& block, float* y) {
    const float d = f16_to_f32(block.d);
    for (size_t j = 0; j < kQK4_0 / 2; ++j) {
        y[j] = (static_cast<int>(block.qs[j] & 0xf) - 8) * d;
        y[j + kQK4_0 / 2] = (static_cast<int>(block.qs[j] >> 4) - 8) * d;
    }
}

void dequantize_block(const BlockQ4_1& block, float* y) {
    const float d = f16_to_f32(block.d);
    const float m = f16_to_f32(block.m);
    for (size_t j = 0; j < kQK4_1 / 2; ++j) {
        y[j] = (block.qs[j] & 0xf) * d + m;
        y[j + kQK4_1 / 2] = (block.qs[j] >> 4) * d + m;
    }
}

uint32_t high_bits(const uint8_t (&qh)[4]) {
    uint32_t bits;
    std::memcpy(&bits, qh, sizeof bits);
    return bits;  // GGUF files are little-endian, as is every CPU this runs on
}

void dequantize_block(const BlockQ5_0& block, float* y) {
    const float d = f16_to_f32(block.d);
    const uint32_t qh = high_bits(block.qh);
    for (size_t j = 0; j < kQK5_0 / 2; ++j) {
        const int low = (block.qs[j] & 0xf) | (((qh >> j) & 1u) << 4);
        const int high = (block.qs[j] >> 4) | (((qh >> (j + 16)) & 1u) << 4);
        y[j] = (low - 16) * d;
        y[j + kQK5_0 / 2] = (high - 16) * d;
    }
}

void dequantize_block(const BlockQ5_1& block, float* y) {
    const float d = f16_to_f32(block.d);
    const float m = f16_to_f32(block.m);
    const uint32_t qh = high_bits(block.qh);
    for (size_t j = 0; j < kQK5_1 / 2; ++j) {
        const int low = (block.qs[j] & 0xf) | (((qh >> j) & 1u) << 4);
        const int high = (block.qs[j] >> 4) | (((qh >> (j + 16)) & 1u) << 4);
        y[j] = low * d + m;
        y[j + kQK5_1 / 2] = high * d + m;
    }
}

void dequantize_block(const BlockQ8_0& block, float* y) {
    const float d = f16_to_f32(block.d);
    for (size_t j = 0; j < kQK8_0; ++j) y[j] = block.qs[j] * d;
}

void dequantize_block(const BlockQ4_K& block, float* y) {
    const float d = f16_to_f32(block.d);
    const float dmin = f16_to_f32(block.dmin);
    const uint8_t* q = block.qs;
    for (size_t pair = 0; pair < 4; ++pair, q += 32) {
        uint8_t scale, min;
        k_scale_min(block.scales, 2 * pair, scale, min);
        const float d1 = d * scale, m1 = dmin * min;
        k_scale_min(block.scales, 2 * pair + 1, scale, min);
        const float d2 = d * scale, m2 = dmin * min;
        for (size_t l = 0; l < 32; ++l) *y++ = d1 * (q[l] & 0xf) - m1;
        for (size_t l = 0; l < 32; ++l) *y++ = d2 * (q[l] >> 4) - m2;
    }
}

void dequantize_block(const BlockQ5_K& block, float* y) {
    const float d = f16_to_f32(block.d);
    const float dmin = f16_to_f32(block.dmin);
    const uint8_t* q = block.qs;
    for (size_t pair = 0; pair < 4; ++pair, q += 32) {
        uint8_t scale, min;
        k_scale_min(block.scales, 2 * pair, scale, min);
        const float d1 = d * scale, m1 = dmin * min;
        k_scale_min(block.scales, 2 * pair + 1, scale, min);
        const float d2 = d * scale, m2 = dmin * min;
        const uint8_t low_bit = static_cast<uint8_t>(1u << (2 * pair));
        const uint8_t high_bit = static_cast<uint8_t>(2u << (2 * pair));
        for (size_t l = 0; l < 32; ++l) {
            *y++ = d1 * ((q[l] & 0xf) + (block.qh[l] & low_bit ? 16 : 0)) - m1;
        }
        for (size_t l = 0; l < 32; ++l) {
            *y++ = d2 * ((q[l] >> 4) + (block.qh[l] & high_bit ? 16 : 0)) - m2;
        }
    }
}

void dequantize_block(const BlockQ6_K& block, float* y) {
    const float d = f16_to_f32(block.d);
    const uint8_t* ql = block.ql;
    const uint8_t* qh = block.qh;
    const int8_t* sc = block.scales;
    for (size_t half = 0; half < 2; ++half, y += 128, ql += 64, qh += 32, sc += 8) {
        for (size_t l = 0; l < 32; ++l) {
            const size_t is = l / 16;
            const int q1 = ((ql[l] & 0xf) | (((qh[l] >> 0) & 3) << 4)) - 32;
            const int q2 = ((ql[l + 32] & 0xf) | (((qh[l] >> 2) & 3) << 4)) - 32;
            const int q3 = ((ql[l] >> 4) | (((qh[l] >> 4) & 3) << 4)) - 32;
            const int q4 = ((ql[l + 32] >> 4) | (((qh[l] >> 6) & 3) << 4)) - 32;
            y[l] = d * sc[is] * q1;
            y[l + 32] = d * sc[is + 2] * q2;
            y[l + 64] = d * sc[is + 4] * q3;
            y[l + 96] = d * sc[is + 6] * q4;
        }
    }
}

template <typename Block>
void dequantize_blocks(const void* source, float* destination, size_t elements,
                       size_t block_elements) {
    const auto* blocks = static_cast<const Block*>(source);
    for (size_t b = 0; b < elements / block_elements; ++b) {
        dequantize_block(blocks[b], destination + b * block_elements);
    }
}

}  // namespace

void dequantize(DType dtype, const void* source, float* destination, size_t elements) {
    switch (dtype) {
        case DType::F32: std::memcpy(destination, source, elements * sizeof(float)); return;
        case DType::F16:
            convert_f16_to_f32(static_cast<const uint16_t*>(source), destination, elements);
            return;
        case DType::BF16:
            convert_bf16_to_f32(static_cast<const uint16_t*>(source), destination, elements);
            return;
        case DType::Q4_0: return dequantize_blocks<BlockQ4_0>(source, destination, elements, kQK4_0);
        case DType::Q4_1: return dequantize_blocks<BlockQ4_1>(source, destination, elements, kQK4_1);
        case DType::Q5_0: return dequantize_blocks<BlockQ5_0>(source, destination, elements, kQK5_0);
        case DType::Q5_1: return dequantize_blocks<BlockQ5_1>(source, destination, elements, kQK5_1);
        case DType::Q8_0: return dequantize_blocks<BlockQ8_0>(source, destination, elements, kQK8_0);
        case DType::Q4_K: return dequantize_blocks<BlockQ4_K>(source, destination, elements, kQK_K);
        case DType::Q5_K: return dequantize_blocks<BlockQ5_K>(source, destination, elements, kQK_K);
        case DType::Q6_K: return dequantize_blocks<BlockQ6_K>(source, destination, elements, kQK_K);
    }
}

}  // namespace app_lib::ml
