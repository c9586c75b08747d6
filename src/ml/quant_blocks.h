// Byte layouts of the GGUF quantized block types and their dequantization.
// Each block holds a fixed run of consecutive elements of one row; scales are
// IEEE half floats stored as raw bits. The layouts match the GGUF files written
// by the common quantization tools, so a block is read in place from a mapping.
#pragma once

#include <cstddef>
#include <cstdint>

namespace app_lib::ml {

inline constexpr size_t kQK4_0 = 32;
inline constexpr size_t kQK4_1 = 32;
inline constexpr size_t kQK5_0 = 32;
inline constexpr size_t kQK5_1 = 32;
inline constexpr size_t kQK8_0 = 32;
inline constexpr size_t kQK_K = 256;        // elements of a "K" super-block
inline constexpr size_t kKScaleBytes = 12;  // 8 six-bit scales and 8 six-bit mins

// x[j] = (low nibble of qs[j] - 8) * d, x[j + 16] = (high nibble of qs[j] - 8) * d.
struct BlockQ4_0 {
    uint16_t d;
    uint8_t qs[kQK4_0 / 2];
};

// As Q4_0 with unsigned nibbles: x = q * d + m.
struct BlockQ4_1 {
    uint16_t d;
    uint16_t m;
    uint8_t qs[kQK4_1 / 2];
};

// Q4_0 plus a fifth bit per element in qh (bit j of the little-endian word):
// x = (q - 16) * d.
struct BlockQ5_0 {
    uint16_t d;
    uint8_t qh[4];
    uint8_t qs[kQK5_0 / 2];
};

// Unsigned five-bit values: x = q * d + m.
struct BlockQ5_1 {
    uint16_t d;
    uint16_t m;
    uint8_t qh[4];
    uint8_t qs[kQK5_1 / 2];
};

// x[j] = qs[j] * d.
struct BlockQ8_0 {
    uint16_t d;
    int8_t qs[kQK8_0];
};

// 8 sub-blocks of 32 four-bit values, each with a six-bit scale and min:
// x = d * scale * q - dmin * min. Sub-blocks 2i and 2i+1 share bytes qs[32i..32i+31]
// (low and high nibbles).
struct BlockQ4_K {
    uint16_t d;
    uint16_t dmin;
    uint8_t scales[kKScaleBytes];
    uint8_t qs[kQK_K / 2];
};

// As Q4_K with a fifth bit per element: bit 2i of qh[l] for sub-block 2i,
// bit 2i+1 for sub-block 2i+1.
struct BlockQ5_K {
    uint16_t d;
    uint16_t dmin;
    uint8_t scales[kKScaleBytes];
    uint8_t qh[kQK_K / 8];
    uint8_t qs[kQK_K / 2];
};

// 16 sub-blocks of 16 six-bit values (low four bits in ql, high two in qh),
// each with a signed eight-bit scale: x = d * scale * (q - 32).
struct BlockQ6_K {
    uint8_t ql[kQK_K / 2];
    uint8_t qh[kQK_K / 4];
    int8_t scales[kQK_K / 16];
    uint16_t d;
};

// 16 sub-blocks of 16 two-bit values, each with a four-bit scale (low nibble of
// scales[s]) and a four-bit min (high nibble): x = d * scale * q - dmin * min.
// Element 128h + 32j + l (l < 32) is bits 2j, 2j + 1 of qs[32h + l] and lies in
// sub-block (128h + 32j + l) / 16.
struct BlockQ2_K {
    uint8_t scales[kQK_K / 16];
    uint8_t qs[kQK_K / 4];
    uint16_t d;
    uint16_t dmin;
};

// 16 sub-blocks of 16 three-bit values: the two low bits as in Q2_K, the third
// bit 4h + j of hmask[l]; six-bit scales offset by 32 (q3k_scale):
// x = d * (scale - 32) * (q - 4).
struct BlockQ3_K {
    uint8_t hmask[kQK_K / 8];
    uint8_t qs[kQK_K / 4];
    uint8_t scales[kKScaleBytes];
    uint16_t d;
};

static_assert(sizeof(BlockQ4_0) == 18);
static_assert(sizeof(BlockQ4_1) == 20);
static_assert(sizeof(BlockQ5_0) == 22);
static_assert(sizeof(BlockQ5_1) == 24);
static_assert(sizeof(BlockQ8_0) == 34);
static_assert(sizeof(BlockQ4_K) == 144);
static_assert(sizeof(BlockQ5_K) == 176);
static_assert(sizeof(BlockQ6_K) == 210);
static_assert(sizeof(BlockQ2_K) == 84);
static_assert(sizeof(BlockQ3_K) == 110);

// Scale j and min j (0..7) of a Q4_K / Q5_K block: six bits each, packed into 12 bytes.
inline void k_scale_min(const uint8_t* scales, size_t j, uint8_t& scale, uint8_t& min) {
    if (j < 4) {
        scale = scales[j] & 63;
        min = scales[j + 4] & 63;
    } else {
        scale = (scales[j + 4] & 0xf) | ((scales[j - 4] >> 6) << 4);
        min = (scales[j + 4] >> 4) | ((scales[j] >> 6) << 4);
    }
}

// Scale s (0..15) of a Q3_K block, before its offset of 32: the low four bits
// are a nibble of bytes 0..7 (low nibbles for s < 8, high ones after), the top
// two a pair of bits of bytes 8..11.
inline int q3k_scale(const uint8_t* scales, size_t s) {
    const int low = s < 8 ? scales[s] & 0xf : scales[s - 8] >> 4;
    const int high = (scales[8 + s % 4] >> (2 * (s / 4))) & 3;
    return low | (high << 4);
}

}  // namespace app_lib::ml
