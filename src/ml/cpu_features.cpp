// Run-time detection of the AVX2/FMA/F16C instruction sets.
#include "ml/cpu_features.h"

#include <atomic>

namespace app_lib::ml {
namespace {

std::atomic<bool> scalar_forced{false};

bool detect_avx2_fma() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
           __builtin_cpu_supports("f16c");
}

}  // namespace

bool cpu_has_avx2_fma() {
    static const bool detected = detect_avx2_fma();
    return detected && !scalar_forced.load(std::memory_order_relaxed);
}

std::string_view cpu_kernel_family() {
    return cpu_has_avx2_fma() ? "avx2+fma" : "scalar";
}

void force_scalar_kernels(bool forced) {
    scalar_forced.store(forced);
}

}  // namespace app_lib::ml
