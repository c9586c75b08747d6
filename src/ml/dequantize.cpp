// Dequantization of every element type, block by block: the scalar reference
// and, for the block types, AVX2 versions that widen 16 codes at a time.
#include "ml/dequantize.h"

#include <cstring>
#include <type_traits>

#include "ml/block_codes_avx2.h"
#include "ml/half.h"
#include "ml/kernel_table.h"
#include "ml/quant_blocks.h"
#include "ml/simd_math.h"

namespace app_lib::ml {
namespace {

// Byte j carries element j in its low nibble and element j + half a block in its high one.
// Subtracting 8 centres the codes on -8..7: byte 0x3A gives 10 - 8 = 2 and 3 - 8 = -5, each times
// d.
void dequantize_block(const BlockQ4_0& block, float* y) {
    const float d = f16_to_f32(block.d);
    for (size_t j = 0; j < kQK4_0 / 2; ++j) {
        y[j] = (static_cast<int>(block.qs[j] & 0xf) - 8) * d;
        y[j + kQK4_0 / 2] = (static_cast<int>(block.qs[j] >> 4) - 8) * d;
    }
}

// Codes stay unsigned here, 0..15, and m is added as the value of code 0, so no centring is
// needed.
void dequantize_block(const BlockQ4_1& block, float* y) {
    const float d = f16_to_f32(block.d);
    const float m = f16_to_f32(block.m);
    for (size_t j = 0; j < kQK4_1 / 2; ++j) {
        y[j] = (block.qs[j] & 0xf) * d + m;
        y[j + kQK4_1 / 2] = (block.qs[j] >> 4) * d + m;
    }
}

// Gathers the fifth bits of a block into one word in which bit j belongs to element j. The copy
// avoids any alignment demand on qh.
uint32_t high_bits(const uint8_t (&qh)[4]) {
    uint32_t bits;
    std::memcpy(&bits, qh, sizeof bits);
    return bits;  // GGUF files are little-endian, as is every CPU this runs on
}

// The nibble gives the low four bits and qh the fifth: bits 0..15 serve the first half of the
// block, bits 16..31 the second. Nibble 5 with its bit set is code 21, so 5 * d; with the bit
// clear it is 5 - 16 = -11 times d.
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

// Codes are assembled as for BlockQ5_0 but remain 0..31, with m as the offset.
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

// The block is eight sub-blocks of 32 elements, each with its own scale and minimum, both
// multiplied by the block-wide d and dmin. Every 32 bytes of qs hold two consecutive sub-blocks,
// the first in the low nibbles and the second in the high ones. The minimum is subtracted, not
// added as m is in BlockQ4_1.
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

// Same layout as BlockQ4_K, plus a fifth bit for each code kept in qh.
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
        // All pairs share the same 32 qh bytes and differ only in the bit they read, so qh is not
        // advanced with q. Pair 0 uses bits 0 and 1, pair 3 bits 6 and 7.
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

// Codes have six bits, four in ql and two in qh, and are centred by subtracting 32. Each half of
// the block covers 128 elements with 64 bytes of ql, 32 of qh and 8 signed scales, one scale for
// 16 elements.
void dequantize_block(const BlockQ6_K& block, float* y) {
    const float d = f16_to_f32(block.d);
    const uint8_t* ql = block.ql;
    const uint8_t* qh = block.qh;
    const int8_t* sc = block.scales;
    for (size_t half = 0; half < 2; ++half, y += 128, ql += 64, qh += 32, sc += 8) {
        for (size_t l = 0; l < 32; ++l) {
            // Each run of 32 elements spans two scales, and this picks the one for the first or
            // second 16.
            const size_t is = l / 16;
            // One qh byte serves four elements that lie 32 apart, two bits each from the lowest
            // up. A nibble of 9 with upper bits 2 gives 9 + 32 = 41, so the centred code is 9.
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

// Code of element e (0..255) of a Q2_K or Q3_K block: its two low bits.
inline int low_two_bits(const uint8_t* qs, size_t e) {
    // Four elements 32 apart share a byte. Element 200 has half 1, j 2 and l 8, so its code is in
    // bits 4 and 5 of byte 40.
    const size_t half = e / 128, j = e % 128 / 32, l = e % 32;
    return (qs[32 * half + l] >> (2 * j)) & 3;
}

void dequantize_block(const BlockQ2_K& block, float* y) {
    const float d = f16_to_f32(block.d);
    const float dmin = f16_to_f32(block.dmin);
    for (size_t e = 0; e < kQK_K; ++e) {
        // One byte serves 16 elements: the low nibble is the scale, the high nibble the minimum
        // that is subtracted.
        const uint8_t scale = block.scales[e / 16];
        y[e] = d * (scale & 0xf) * low_two_bits(block.qs, e) - dmin * (scale >> 4);
    }
}

void dequantize_block(const BlockQ3_K& block, float* y) {
    const float d = f16_to_f32(block.d);
    for (size_t e = 0; e < kQK_K; ++e) {
        const size_t half = e / 128, j = e % 128 / 32, l = e % 32;
        // The third code bit comes from hmask, whose 32 bytes each serve eight elements: bits 0..3
        // for the first half of the block, 4..7 for the second. Element 200 reads bit 6 of byte 8.
        const int high = (block.hmask[l] >> (4 * half + j)) & 1;
        const int code = low_two_bits(block.qs, e) | (high << 2);
        // Both the scale and the code are stored with an offset. Codes 0..7 become -4..3, so low
        // bits 1 with the high bit set give 5 - 4 = 1.
        y[e] = d * (q3k_scale(block.scales, e / 16) - 32) * (code - 4);
    }
}

// Overload resolution on Block picks the expansion. A count that is not a multiple of
// block_elements is rounded down, leaving the tail of the destination unwritten.
template <typename Block>
void dequantize_blocks(const void* source, float* destination, size_t elements,
                       size_t block_elements) {
    const auto* blocks = static_cast<const Block*>(source);
    for (size_t b = 0; b < elements / block_elements; ++b) {
        dequantize_block(blocks[b], destination + b * block_elements);
    }
}

// ---- AVX2 versions ----------------------------------------------------------

// y[0..15] = codes (signed bytes) · scale + offset.
QS_AVX2 inline void store_16(__m128i codes, float scale, float offset, float* y) {
    const __m256 d = _mm256_set1_ps(scale), m = _mm256_set1_ps(offset);
    const __m256 low = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(codes));
    // The widening reads only the lowest 8 bytes, so the upper 8 codes are shifted down first.
    const __m256 high = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(codes, 8)));
    // The fused multiply-add rounds once, so with a non-zero offset a result can differ in its
    // last bits from a scalar path that rounds the product and the sum separately.
    _mm256_storeu_ps(y, _mm256_fmadd_ps(low, d, m));
    _mm256_storeu_ps(y + 8, _mm256_fmadd_ps(high, d, m));
}

// The lower 128 bits must hold elements 0..15 and the upper ones 16..31.
QS_AVX2 inline void store_32(__m256i codes, float scale, float offset, float* y) {
    store_16(_mm256_castsi256_si128(codes), scale, offset, y);
    store_16(_mm256_extracti128_si256(codes, 1), scale, offset, y + 16);
}

using simd::fifth_bits;
using simd::split_nibbles_16;

// Centring happens on bytes, before widening: codes 0..15 become -8..7, which the sign extension
// in store_16 preserves.
QS_AVX2 void dequantize_avx2(const BlockQ4_0& b, float* y) {
    store_32(_mm256_sub_epi8(split_nibbles_16(b.qs), _mm256_set1_epi8(8)), f16_to_f32(b.d), 0, y);
}

QS_AVX2 void dequantize_avx2(const BlockQ4_1& b, float* y) {
    store_32(split_nibbles_16(b.qs), f16_to_f32(b.d), f16_to_f32(b.m), y);
}

// The fifth bit is merged before 16 is subtracted, which gives -16..15 and still fits a signed
// byte.
QS_AVX2 void dequantize_avx2(const BlockQ5_0& b, float* y) {
    const __m256i codes = _mm256_or_si256(split_nibbles_16(b.qs), fifth_bits(b.qh));
    store_32(_mm256_sub_epi8(codes, _mm256_set1_epi8(16)), f16_to_f32(b.d), 0, y);
}

QS_AVX2 void dequantize_avx2(const BlockQ5_1& b, float* y) {
    const __m256i codes = _mm256_or_si256(split_nibbles_16(b.qs), fifth_bits(b.qh));
    store_32(codes, f16_to_f32(b.d), f16_to_f32(b.m), y);
}

QS_AVX2 void dequantize_avx2(const BlockQ8_0& b, float* y) {
    store_32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.qs)), f16_to_f32(b.d), 0, y);
}

// Q4_K and Q5_K: sub-blocks 2p and 2p+1 are the low and high nibbles of 32 bytes;
// Q5_K adds 16 where bit 2p (or 2p+1) of the matching qh byte is set.
template <typename Block>
QS_AVX2 void dequantize_k_avx2(const Block& b, float* y) {
    const float d = f16_to_f32(b.d), dmin = f16_to_f32(b.dmin);
    const __m256i mask = _mm256_set1_epi8(0x0f);
    for (size_t pair = 0; pair < 4; ++pair, y += 64) {
        const __m256i bytes =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.qs + 32 * pair));
        __m256i low = _mm256_and_si256(bytes, mask);
        // AVX2 has no shift on single bytes. The 16-bit shift drags bits of the upper byte into
        // the lower one, and the mask removes them.
        __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), mask);
        // Only a block type with a qh member compiles this part, so Q4_K pays nothing for it.
        if constexpr (requires { b.qh; }) {
            const __m256i qh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.qh));
            const __m256i bit_low = _mm256_set1_epi8(static_cast<char>(1u << (2 * pair)));
            // For pair 3 this is 0x80, a negative char, but only the bit pattern matters to the
            // AND and the equality test.
            const __m256i bit_high = _mm256_set1_epi8(static_cast<char>(2u << (2 * pair)));
            const __m256i sixteen = _mm256_set1_epi8(16);
            // The comparison yields 0xFF in each byte whose bit is set and 0 elsewhere, and the
            // AND turns that into 16 or 0. Nibbles stay below 16, so OR acts as addition.
            low = _mm256_or_si256(
                low, _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_and_si256(qh, bit_low), bit_low),
                                      sixteen));
            high = _mm256_or_si256(
                high, _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_and_si256(qh, bit_high), bit_high),
                                       sixteen));
        }
        uint8_t scale, min;
        k_scale_min(b.scales, 2 * pair, scale, min);
        // store_32 adds its offset, so the minimum goes in negated to match the subtraction in the
        // scalar version.
        store_32(low, d * scale, -dmin * min, y);
        k_scale_min(b.scales, 2 * pair + 1, scale, min);
        store_32(high, d * scale, -dmin * min, y + 32);
    }
}

// Follows the scalar BlockQ6_K layout, but handles each run of 32 elements as one vector instead
// of visiting four runs in step.
QS_AVX2 void dequantize_avx2(const BlockQ6_K& b, float* y) {
    const float d = f16_to_f32(b.d);
    const __m256i low_mask = _mm256_set1_epi8(0x0f), two_bits = _mm256_set1_epi8(0x03);
    const __m256i thirty_two = _mm256_set1_epi8(32);
    for (size_t half = 0; half < 2; ++half, y += 128) {
        const uint8_t* ql = b.ql + 64 * half;
        const __m256i qh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.qh + 32 * half));
        const __m256i ql0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ql));
        const __m256i ql1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ql + 32));
        // The order is that of the output: low nibbles of the first and second 32 bytes, then
        // their high nibbles, matching q1 to q4 in the scalar loop.
        const __m256i lows[4] = {_mm256_and_si256(ql0, low_mask), _mm256_and_si256(ql1, low_mask),
                                 _mm256_and_si256(_mm256_srli_epi16(ql0, 4), low_mask),
                                 _mm256_and_si256(_mm256_srli_epi16(ql1, 4), low_mask)};
        const int8_t* sc = b.scales + 8 * half;
        for (int quarter = 0; quarter < 4; ++quarter) {
            // The shift by 0, 2, 4 or 6 brings this quarter's bit pair to the bottom of every
            // byte; the mask drops the rest, including bits from the neighbouring byte.
            const __m256i high =
                _mm256_and_si256(_mm256_srl_epi16(qh, _mm_cvtsi32_si128(2 * quarter)), two_bits);
            // The two upper bits are at most 3, so shifting them left by 4 gives at most 48 and
            // cannot spill into the next byte.
            const __m256i codes = _mm256_sub_epi8(
                _mm256_or_si256(lows[quarter], _mm256_slli_epi16(high, 4)), thirty_two);
            // Neighbouring groups of 16 have different scales, so the vector is stored in two
            // parts.
            store_16(_mm256_castsi256_si128(codes), d * sc[2 * quarter], 0, y + 32 * quarter);
            store_16(_mm256_extracti128_si256(codes, 1), d * sc[2 * quarter + 1], 0,
                     y + 32 * quarter + 16);
        }
    }
}

// Q2_K and Q3_K: each 32 bytes of qs hold four runs of 32 two-bit codes; Q3_K
// adds 4 where its bit of hmask is set and offsets the codes by 4.
template <typename Block>
QS_AVX2 void dequantize_low_bits_avx2(const Block& b, float* y) {
    const float d = f16_to_f32(b.d);
    const __m256i two_bits = _mm256_set1_epi8(3);
    for (size_t half = 0; half < 2; ++half) {
        const __m256i bytes =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.qs + 32 * half));
        for (size_t j = 0; j < 4; ++j, y += 32) {
            __m256i codes = _mm256_and_si256(
                _mm256_srl_epi16(bytes, _mm_cvtsi32_si128(static_cast<int>(2 * j))), two_bits);
            // With half 1 and j 2, s is 12, and the 32 elements from 192 on use scales 12 and 13.
            const size_t s = 8 * half + 2 * j;  // the two sub-blocks of these 32
            if constexpr (std::is_same_v<Block, BlockQ3_K>) {
                const __m256i hmask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.hmask));
                const __m256i bit = _mm256_set1_epi8(static_cast<char>(1u << (4 * half + j)));
                const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(hmask, bit), bit);
                // The low codes are at most 3, so OR with 4 adds the third bit; subtracting 4 then
                // gives -4..3.
                codes = _mm256_sub_epi8(
                    _mm256_or_si256(codes, _mm256_and_si256(set, _mm256_set1_epi8(4))),
                    _mm256_set1_epi8(4));
                store_16(_mm256_castsi256_si128(codes), d * (q3k_scale(b.scales, s) - 32), 0, y);
                store_16(_mm256_extracti128_si256(codes, 1), d * (q3k_scale(b.scales, s + 1) - 32),
                         0, y + 16);
            } else {
                const float dmin = f16_to_f32(b.dmin);
                store_16(_mm256_castsi256_si128(codes), d * (b.scales[s] & 0xf),
                         -dmin * (b.scales[s] >> 4), y);
                store_16(_mm256_extracti128_si256(codes, 1), d * (b.scales[s + 1] & 0xf),
                         -dmin * (b.scales[s + 1] >> 4), y + 16);
            }
        }
    }
}

// These overloads give dequantize_blocks_avx2 one name to call for every block type, while related
// types share a template.
QS_AVX2 void dequantize_avx2(const BlockQ2_K& b, float* y) {
    dequantize_low_bits_avx2(b, y);
}
QS_AVX2 void dequantize_avx2(const BlockQ3_K& b, float* y) {
    dequantize_low_bits_avx2(b, y);
}

QS_AVX2 void dequantize_avx2(const BlockQ4_K& b, float* y) {
    dequantize_k_avx2(b, y);
}
QS_AVX2 void dequantize_avx2(const BlockQ5_K& b, float* y) {
    dequantize_k_avx2(b, y);
}

// Reached only through Avx2Blocks, which is chosen when the features report AVX2, FMA and F16C
// together.
template <typename Block>
QS_AVX2 void dequantize_blocks_avx2(const void* source, float* destination, size_t elements,
                                    size_t block_elements) {
    const auto* blocks = static_cast<const Block*>(source);
    for (size_t b = 0; b < elements / block_elements; ++b) {
        dequantize_avx2(blocks[b], destination + b * block_elements);
    }
}

// Expand supplies the block loop, scalar or AVX2, while the three plain float types take the same
// route under either. Comparing the two paths therefore tests only the block types.
template <template <typename> typename Expand>
void dequantize_with(DType dtype, const void* source, float* destination, size_t elements) {
    // Without a default case, compilers can warn when a new DType has no branch here; such a value
    // would leave the destination unwritten.
    switch (dtype) {
        case DType::F32:
            std::memcpy(destination, source, elements * sizeof(float));
            return;
        case DType::F16:
            convert_f16_to_f32(static_cast<const uint16_t*>(source), destination, elements);
            return;
        case DType::BF16:
            convert_bf16_to_f32(static_cast<const uint16_t*>(source), destination, elements);
            return;
        case DType::Q4_0:
            return Expand<BlockQ4_0>::run(source, destination, elements, kQK4_0);
        case DType::Q4_1:
            return Expand<BlockQ4_1>::run(source, destination, elements, kQK4_1);
        case DType::Q5_0:
            return Expand<BlockQ5_0>::run(source, destination, elements, kQK5_0);
        case DType::Q5_1:
            return Expand<BlockQ5_1>::run(source, destination, elements, kQK5_1);
        case DType::Q8_0:
            return Expand<BlockQ8_0>::run(source, destination, elements, kQK8_0);
        case DType::Q4_K:
            return Expand<BlockQ4_K>::run(source, destination, elements, kQK_K);
        case DType::Q5_K:
            return Expand<BlockQ5_K>::run(source, destination, elements, kQK_K);
        case DType::Q6_K:
            return Expand<BlockQ6_K>::run(source, destination, elements, kQK_K);
        case DType::Q2_K:
            return Expand<BlockQ2_K>::run(source, destination, elements, kQK_K);
        case DType::Q3_K:
            return Expand<BlockQ3_K>::run(source, destination, elements, kQK_K);
    }
}

// A function template cannot be a template template argument, so the loop is wrapped in a struct
// with a static run.
template <typename Block>
struct ScalarBlocks {
    static void run(const void* s, float* d, size_t n, size_t b) {
        dequantize_blocks<Block>(s, d, n, b);
    }
};

template <typename Block>
struct Avx2Blocks {
    static void run(const void* s, float* d, size_t n, size_t b) {
        dequantize_blocks_avx2<Block>(s, d, n, b);
    }
};

struct DequantizeKernels {
    void (*dequantize)(DType, const void*, float*, size_t);
};

// There is no separate AVX-512 expansion: avx2() is also true for that family, so it gets the AVX2
// one.
DequantizeKernels choose_dequantize_kernels(const CpuFeatures& features) {
    if (features.avx2()) return {dequantize_with<Avx2Blocks>};
    return {dequantize_with<ScalarBlocks>};
}

// The table is built on the first call and its choice is read again at each use, so a later change
// of the kernel limit takes effect.
const DequantizeKernels& dequantize_kernels() {
    static const KernelTable<DequantizeKernels> table(choose_dequantize_kernels);
    return *table;
}

}  // namespace

void dequantize(DType dtype, const void* source, float* destination, size_t elements) {
    dequantize_kernels().dequantize(dtype, source, destination, elements);
}

// Bypasses the kernel table, so it stays scalar for block types whatever the processor or the
// limit.
void reference::dequantize(DType dtype, const void* source, float* destination, size_t elements) {
    dequantize_with<ScalarBlocks>(dtype, source, destination, elements);
}

}  // namespace app_lib::ml
