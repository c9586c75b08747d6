// What the library can run on. Models run on the CPU only (no GPU compute
// back-end is built); the fast kernels need AVX2 with FMA and F16C, detected once
// at run time so the library still runs, more slowly, on older processors.
#pragma once

#include <string_view>

namespace app_lib::ml {

bool cpu_has_avx2_fma();

// "cpu": the one compute back-end of this library.
inline constexpr std::string_view kComputeBackend = "cpu";

// "avx2+fma" or "scalar": the kernel family chosen for this processor.
std::string_view cpu_kernel_family();

// Forces the scalar kernels (tests and benchmarks compare the two paths).
void force_scalar_kernels(bool forced);

}  // namespace app_lib::ml
