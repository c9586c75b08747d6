// Array conversions from 16-bit floats, with an F16C/AVX2 path beside the scalar one.
#include <immintrin.h>

#include <cstring>

#include "ml/half.h"
#include "ml/kernel_table.h"

namespace app_lib::ml {
namespace {

// Converts whole groups of eight and returns how many values it wrote, leaving up to seven to the
// caller: a count of 19 gives 16. The target attribute lets these instructions compile without
// raising the whole build's baseline, so a call must follow a CPU check.
__attribute__((target("avx2,fma,f16c"))) size_t convert_f16_avx2(const uint16_t* source,
                                                                 float* destination, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i halves = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        _mm256_storeu_ps(destination + i, _mm256_cvtph_ps(halves));
    }
    return i;
}

__attribute__((target("avx2,fma,f16c"))) size_t convert_bf16_avx2(const uint16_t* source,
                                                                  float* destination,
                                                                  size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i halves = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        // A bfloat16 is the upper half of a float, so zero-extending and shifting by 16 is the
        // whole conversion: 0x3F80 becomes 0x3F800000, which is 1.0.
        const __m256i widened = _mm256_slli_epi32(_mm256_cvtepu16_epi32(halves), 16);
        _mm256_storeu_ps(destination + i, _mm256_castsi256_ps(widened));
    }
    return i;
}

// Copying the bytes lets the source sit at an odd address, as the unaligned vector loads do.
uint16_t load_u16(const uint16_t* p) {
    uint16_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Reports an empty prefix, so the caller's scalar loop starts at 0 and converts everything.
size_t convert_none(const uint16_t*, float*, size_t) {
    return 0;
}

// The vector conversions of a whole prefix; the scalar loop does the rest.
struct HalfKernels {
    size_t (*f16)(const uint16_t*, float*, size_t);
    size_t (*bf16)(const uint16_t*, float*, size_t);
};

HalfKernels choose_half_kernels(const CpuFeatures& features) {
    if (features.avx2()) return {convert_f16_avx2, convert_bf16_avx2};
    return {convert_none, convert_none};
}

const HalfKernels& half_kernels() {
    // Built on the first call; initialisation of a local static is thread-safe.
    static const KernelTable<HalfKernels> table(choose_half_kernels);
    return *table;
}

}  // namespace

void convert_f16_to_f32(const uint16_t* source, float* destination, size_t count) {
    const size_t done = half_kernels().f16(source, destination, count);
    // Resumes exactly where the kernel stopped, so its return value must never exceed count.
    for (size_t i = done; i < count; ++i) destination[i] = f16_to_f32(load_u16(source + i));
}

void convert_bf16_to_f32(const uint16_t* source, float* destination, size_t count) {
    const size_t done = half_kernels().bf16(source, destination, count);
    for (size_t i = done; i < count; ++i) destination[i] = bf16_to_f32(load_u16(source + i));
}

}  // namespace app_lib::ml
