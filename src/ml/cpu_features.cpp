// Run-time detection of the AVX2/FMA/F16C and AVX-512 instruction sets, and
// the limit that tests and benchmarks set on them.
#include "ml/cpu_features.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "ml/kernel_table.h"

namespace app_lib::ml {
namespace {

// Starts at the widest family, which means no cap. It is written under the tables mutex but read
// without it, hence the atomic.
std::atomic<KernelFamily> widest_allowed{KernelFamily::Avx512};

// Each family needs all of its listed features, and the first gap returns what was found so far,
// so the extension flags stay false below Avx512.
CpuFeatures detect() {
    __builtin_cpu_init();
    CpuFeatures found;
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma") ||
        !__builtin_cpu_supports("f16c")) {
        return found;
    }
    found.family = KernelFamily::Avx2;
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw") ||
        !__builtin_cpu_supports("avx512dq") || !__builtin_cpu_supports("avx512vl")) {
        return found;
    }
    found.family = KernelFamily::Avx512;
    found.avx512_bf16 = __builtin_cpu_supports("avx512bf16") != 0;
    found.avx512_vnni = __builtin_cpu_supports("avx512vnni") != 0;
    found.avx512_vbmi_gfni =
        __builtin_cpu_supports("avx512vbmi") != 0 && __builtin_cpu_supports("gfni") != 0;
    return found;
}

const CpuFeatures& detected() {
    static const CpuFeatures features = detect();
    return features;
}

// The tables that follow the limit; never destroyed, so that a table made late
// in a thread still finds it at exit.
struct Tables {
    std::mutex mutex;
    std::vector<KernelTableBase*> enrolled;
};

Tables& tables() {
    static auto* const all = new Tables;
    return *all;
}

}  // namespace

// Cutting down always ends below Avx512, so the narrower set leaves every extension flag false.
CpuFeatures cpu_features_within(KernelFamily widest) {
    CpuFeatures features = detected();
    if (widest >= features.family) return features;
    CpuFeatures narrower;
    narrower.family = widest;
    return narrower;
}

CpuFeatures cpu_features() {
    return cpu_features_within(widest_allowed.load(std::memory_order_relaxed));
}

KernelFamily kernel_family() {
    return cpu_features().family;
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

// Joining the list and selecting under one lock means a concurrent limit change either is already
// visible to kernel_family() or finds this table in the list.
void KernelTableBase::enrol() {
    Tables& all = tables();
    const std::lock_guard lock(all.mutex);
    all.enrolled.push_back(this);
    select(kernel_family());
}

// Taking the lock waits for a running limit change, so its loop cannot call select on this table
// after the return.
void KernelTableBase::withdraw() {
    Tables& all = tables();
    const std::lock_guard lock(all.mutex);
    std::erase(all.enrolled, this);
}

void limit_kernel_family(KernelFamily widest) {
    Tables& all = tables();
    const std::lock_guard lock(all.mutex);
    // Stored before kernel_family() reads it back. That call also clips to the processor: asking
    // for Avx512 on an AVX2 machine selects Avx2 everywhere.
    widest_allowed.store(widest);
    const KernelFamily family = kernel_family();
    for (KernelTableBase* table : all.enrolled) table->select(family);
}

// Passing false removes any earlier cap, including one set to Avx2.
void force_scalar_kernels(bool forced) {
    limit_kernel_family(forced ? KernelFamily::Scalar : KernelFamily::Avx512);
}

}  // namespace app_lib::ml
