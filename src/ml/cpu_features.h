// What the library can run on. Models run on the CPU only (no GPU compute
// back-end is built); the fast kernels need AVX2 with FMA and F16C, and the
// matrix products have a wider family for AVX-512. Both are detected once at run
// time so the library still runs, more slowly, on older processors.
#pragma once

#include <string_view>

namespace app_lib::ml {

// Ordered: each family's processors also run the ones before it.
enum class KernelFamily { Scalar, Avx2, Avx512 };

// The widest family this processor runs, within the limit set below.
KernelFamily kernel_family();
bool cpu_has_avx2_fma();     // kernel_family() is at least Avx2
bool cpu_has_avx512();       // kernel_family() is Avx512 (F, BW, DQ and VL)
bool cpu_has_avx512_bf16();  // and the processor has AVX-512 BF16

// "cpu": the one compute back-end of this library.
inline constexpr std::string_view kComputeBackend = "cpu";

// "avx512", "avx2+fma" or "scalar": the kernel family chosen for this processor.
std::string_view cpu_kernel_family();

// Caps the family the kernels use (tests and benchmarks compare the paths);
// Avx512 lifts the cap.
void limit_kernel_family(KernelFamily widest);
// Forces the scalar kernels, or lifts the cap.
void force_scalar_kernels(bool forced);

}  // namespace app_lib::ml
