// The kernel tables follow the family limit: under a scalar limit every table
// hands out the reference kernels, and lifting the limit brings back the
// processor's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "ml/kernel_table.h"
#include "ml/kernels.h"
#include "support/kernel_family_limit.h"

namespace app_lib::ml {
namespace {

struct Probe {
    KernelFamily family;
    bool extensions;  // any AVX-512 extension
};

Probe probe(const CpuFeatures& features) {
    return {features.family,
            features.avx512_bf16 || features.avx512_vnni || features.avx512_vbmi_gfni};
}

TEST(KernelTable, IsChosenAgainWheneverTheFamilyLimitChanges) {
    const KernelTable<Probe> table(probe);
    const KernelFamily detected = kernel_family();
    EXPECT_EQ(table->family, detected);
    for (const KernelFamily family :
         {KernelFamily::Scalar, KernelFamily::Avx2, KernelFamily::Avx512}) {
        {
            const test::KernelFamilyLimit limit(family);
            EXPECT_EQ(table->family, std::min(family, detected));
            if (family != KernelFamily::Avx512) {
                EXPECT_FALSE(table->extensions);
            }
        }
        EXPECT_EQ(table->family, detected);
    }
}

// The vector forms round differently from the references (float sums, fast
// exponentials), so only the scalar kernels give the reference's very bits.
TEST(KernelTable, AScalarLimitRunsTheReferenceKernels) {
    const size_t rows = 3, width = 37;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-3.0f, 3.0f);
    std::vector<float> x(rows * width), gamma(width), beta(width);
    for (auto* values : {&x, &gamma, &beta}) {
        for (float& v : *values) v = uniform(random);
    }
    using Kernel = std::function<void(float*)>;
    const struct {
        const char* name;
        Kernel kernel, reference;
    } cases[] = {
        {"layer norm",
         [&](float* y) { layer_norm(y, nullptr, rows, width, gamma.data(), beta.data(), 1e-5f); },
         [&](float* y) {
             reference::layer_norm(y, nullptr, rows, width, gamma.data(), beta.data(), 1e-5f);
         }},
        {"softmax", [&](float* y) { softmax_rows(y, rows, width); },
         [&](float* y) { reference::softmax_rows(y, rows, width); }},
        {"exact GELU", [&](float* y) { gelu_erf(y, rows * width); },
         [&](float* y) { reference::gelu_erf(y, rows * width); }},
        {"L2 norm", [&](float* y) { l2_normalize(y, rows, width); },
         [&](float* y) { reference::l2_normalize(y, rows, width); }},
    };
    // Each table made first under the processor's own family.
    for (const auto& c : cases) {
        auto warm = x;
        c.kernel(warm.data());
    }
    const test::KernelFamilyLimit limit(KernelFamily::Scalar);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ours = x, expected = x;
        c.kernel(ours.data());
        c.reference(expected.data());
        EXPECT_EQ(ours, expected);
    }
}

}  // namespace
}  // namespace app_lib::ml
