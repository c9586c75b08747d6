// Run-time detection of the AVX2/FMA/F16C and AVX-512 instruction sets.
#include "ml/cpu_features.h"

#include <algorithm>
#include <atomic>

namespace app_lib::ml {
namespace {

std::atomic<KernelFamily> widest_allowed{KernelFamily::Avx512};

KernelFamily detect() {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma") ||
        !__builtin_cpu_supports("f16c")) {
        return KernelFamily::Scalar;
    }
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl")) {
        return KernelFamily::Avx512;
    }
    return KernelFamily::Avx2;
}

}  // namespace

KernelFamily kernel_family() {
    static const KernelFamily detected = detect();
    return std::min(detected, widest_allowed.load(std::memory_order_relaxed));
}

bool cpu_has_avx2_fma() {
    return kernel_family() >= KernelFamily::Avx2;
}

bool cpu_has_avx512() {
    return kernel_family() == KernelFamily::Avx512;
}

bool cpu_has_avx512_bf16() {
    static const bool detected = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512bf16") != 0;
    }();
    return detected && cpu_has_avx512();
}

std::string_view cpu_kernel_family() {
    switch (kernel_family()) {
        case KernelFamily::Avx512:
            return "avx512";
        case KernelFamily::Avx2:
            return "avx2+fma";
        case KernelFamily::Scalar:
            break;
    }
    return "scalar";
}

void limit_kernel_family(KernelFamily widest) {
    widest_allowed.store(widest);
}

void force_scalar_kernels(bool forced) {
    limit_kernel_family(forced ? KernelFamily::Scalar : KernelFamily::Avx512);
}

}  // namespace app_lib::ml
