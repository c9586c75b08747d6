// AVX2 unpacking of the codes of 32-element blocks, shared by the block
// types' expansion (dequantize.cpp) and their integer dots
// (quantized_dots.inc). Only for code reached after run-time CPU detection.
#pragma once

#include <cstdint>
#include <cstring>

#include "ml/simd_math.h"

namespace app_lib::ml::simd {

// 16 packed bytes to 32 four-bit codes: low nibbles first, then high nibbles.
QS_AVX2 inline __m256i split_nibbles_16(const uint8_t* qs) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(qs));
    const __m128i mask = _mm_set1_epi8(0x0f);
    return _mm256_set_m128i(_mm_and_si128(_mm_srli_epi16(bytes, 4), mask),
                            _mm_and_si128(bytes, mask));
}

// Byte j is 0x10 when bit j of the 32-bit word is set, else 0.
QS_AVX2 inline __m256i fifth_bits(const uint8_t (&qh)[4]) {
    uint32_t bits;
    std::memcpy(&bits, qh, sizeof bits);
    const __m256i spread = _mm256_shuffle_epi8(
        _mm256_set1_epi32(static_cast<int>(bits)),
        _mm256_set_epi64x(0x0303030303030303, 0x0202020202020202, 0x0101010101010101, 0));
    const __m256i probe = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
    const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(spread, probe), probe);
    return _mm256_and_si256(set, _mm256_set1_epi8(0x10));
}

}  // namespace app_lib::ml::simd
