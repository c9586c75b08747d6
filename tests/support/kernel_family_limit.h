// Caps the kernel family for the lifetime of a test object, so a test can run
// the narrower kernels on a processor that has the wider ones; lifts the cap
// afterwards.
#pragma once

#include "ml/cpu_features.h"

namespace app_lib::test {

class KernelFamilyLimit {
  public:
    explicit KernelFamilyLimit(ml::KernelFamily widest) { ml::limit_kernel_family(widest); }
    ~KernelFamilyLimit() { ml::limit_kernel_family(ml::KernelFamily::Avx512); }
    KernelFamilyLimit(const KernelFamilyLimit&) = delete;
    KernelFamilyLimit& operator=(const KernelFamilyLimit&) = delete;
};

}  // namespace app_lib::test
