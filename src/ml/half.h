// Widening of the two 16-bit float formats (IEEE half precision and
// bfloat16) to 32-bit floats, bit-exact.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace app_lib::ml {

inline float bf16_to_f32(uint16_t bits) {
    return std::bit_cast<float>(uint32_t{bits} << 16);
}

inline float f16_to_f32(uint16_t bits) {
    const uint32_t sign = uint32_t{bits & 0x8000u} << 16;
    const uint32_t exponent = (bits >> 10) & 0x1fu;
    uint32_t mantissa = bits & 0x3ffu;
    if (exponent == 0x1f) return std::bit_cast<float>(sign | 0x7f800000u | (mantissa << 13));
    if (exponent != 0) {
        return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
    }
    if (mantissa == 0) return std::bit_cast<float>(sign);
    // Subnormal half: normalise into a float.
    uint32_t shift = 0;
    while ((mantissa & 0x400u) == 0) {
        mantissa <<= 1;
        ++shift;
    }
    mantissa &= 0x3ffu;
    return std::bit_cast<float>(sign | ((113 - shift) << 23) | (mantissa << 13));
}

// Whole-array conversions, vectorised where the CPU allows.
void convert_f16_to_f32(const uint16_t* source, float* destination, size_t count);
void convert_bf16_to_f32(const uint16_t* source, float* destination, size_t count);

}  // namespace app_lib::ml
