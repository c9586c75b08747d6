// What the library can run on. Models run on the CPU only (no GPU compute
// back-end is built); the fast kernels need AVX2 with FMA and F16C, and a wider
// family needs AVX-512. The processor is probed here and nowhere else, once, so
// the library still runs, more slowly, on older processors; the kernels take
// their choice from the tables of ml/kernel_table.h, built from these features.
#pragma once

#include <string_view>

namespace app_lib::ml {

// Ordered: each family's processors also run the ones before it.
enum class KernelFamily { Scalar, Avx2, Avx512 };

// The processor's features as the kernels may use them: the extensions only
// with the family Avx512 (F, BW, DQ and VL), and nothing above the limit set below.
struct CpuFeatures {
    KernelFamily family = KernelFamily::Scalar;
    bool avx512_bf16 = false;
    bool avx512_vnni = false;
    bool avx512_vbmi_gfni = false;  // VBMI byte permutations and GFNI affine shifts

    bool avx2() const { return family >= KernelFamily::Avx2; }
    bool avx512() const { return family == KernelFamily::Avx512; }
};

// The detected features within the current limit.
CpuFeatures cpu_features();
// The widest family the kernels use: cpu_features().family.
KernelFamily kernel_family();
// The detected features cut down to a family (all of them from the detected one up).
CpuFeatures cpu_features_within(KernelFamily widest);

// "cpu": the one compute back-end of this library.
inline constexpr std::string_view kComputeBackend = "cpu";

// "avx512", "avx2+fma" or "scalar": the kernel family chosen for this processor.
std::string_view cpu_kernel_family();

// Caps the family the kernels use, and chooses every kernel table again (tests
// and benchmarks compare the paths); Avx512 lifts the cap.
void limit_kernel_family(KernelFamily widest);
// Forces the scalar kernels, or lifts the cap.
void force_scalar_kernels(bool forced);

}  // namespace app_lib::ml
