// One table of kernels per family of kernels (the row-wise kernels, the
// attention heads, the quantized products, ...), as ggml's type_traits_cpu: a
// struct of function pointers that the family's file fills from the processor's
// features, its fast kernels where the features allow and the plain reference
// versions (the `_generic` fallbacks, in each family's reference namespace)
// elsewhere. Only these tables look at cpu_features(); no kernel freezes a
// choice of its own.
//
// A table is built at first use for every kernel family (scalar, AVX2,
// AVX-512, each cut down from the processor's features), and
// limit_kernel_family() points every table at the one for the new limit, so a
// test's scalar run runs the scalar code throughout. A kernel call costs one
// load of the table and one indirect call.
#pragma once

#include <array>
#include <atomic>

#include "ml/cpu_features.h"

namespace app_lib::ml {

class KernelTableBase {
  public:
    // Points the table at its kernels for a family.
    virtual void select(KernelFamily widest) = 0;

  protected:
    KernelTableBase() = default;
    ~KernelTableBase() { withdraw(); }
    KernelTableBase(const KernelTableBase&) = delete;
    KernelTableBase& operator=(const KernelTableBase&) = delete;
    // Selects the table for the current limit, and again whenever it changes.
    void enrol();

  private:
    void withdraw();
};

template <typename Kernels>
class KernelTable final : public KernelTableBase {
  public:
    using Choose = Kernels (*)(const CpuFeatures&);

    explicit KernelTable(Choose choose) {
        for (const KernelFamily family :
             {KernelFamily::Scalar, KernelFamily::Avx2, KernelFamily::Avx512}) {
            by_family_[static_cast<size_t>(family)] = choose(cpu_features_within(family));
        }
        enrol();
    }

    const Kernels& operator*() const { return *active_.load(std::memory_order_acquire); }
    const Kernels* operator->() const { return active_.load(std::memory_order_acquire); }

    void select(KernelFamily widest) override {
        active_.store(&by_family_[static_cast<size_t>(widest)], std::memory_order_release);
    }

  private:
    std::array<Kernels, 3> by_family_{};
    std::atomic<const Kernels*> active_{nullptr};
};

}  // namespace app_lib::ml
