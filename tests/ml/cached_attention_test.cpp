// Attention over a key/value cache against the scalar reference, on head counts,
// widths and cache lengths that are not multiples of the vector width, with the
// AVX-512 kernels and with the AVX2 loop that serves every head size.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <random>

#include "ml/cached_attention.h"
#include "ml/cpu_features.h"
#include "support/kernel_family_limit.h"

namespace app_lib::ml {
namespace {

TEST(CachedAttention, MatchesTheReference) {
    // How the work is cut depends on the threads asked for; fix them so every
    // machine runs the key-range splits and their merge.
    omp_set_num_threads(8);
    const struct {
        const char* name;
        size_t heads, kv_heads, q_len, kv_len, head_dim;
        bool causal;
    } cases[] = {
        {"one step, grouped heads", 6, 2, 1, 37, 20, true},
        {"three new positions", 4, 4, 3, 11, 7, true},
        {"the first position", 2, 1, 1, 1, 128, true},
        {"no causal mask", 3, 3, 5, 9, 16, false},
        // The decoder's shape: groups of eight heads, the cache cut into key ranges.
        {"long cache in ranges", 16, 2, 1, 1000, 128, true},
        {"ranges of a ragged length", 8, 1, 1, 203, 64, true},
        {"ranges, head size of no fast kernel", 4, 2, 1, 517, 80, true},
        {"ranges, head size of 96", 6, 2, 2, 260, 96, true},
        {"several queries in ranges", 16, 2, 3, 300, 128, true},
        {"queries in chunks of rows", 16, 2, 31, 77, 128, true},
        {"chunks without causal mask", 12, 2, 5, 40, 64, false},
        {"a last range the first queries cannot see", 2, 1, 8, 100, 20, true},
    };
    std::mt19937_64 random(3);
    std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
    const auto values = [&](size_t count) {
        std::vector<float> v(count);
        for (float& x : v) x = uniform(random);
        return v;
    };
    const KernelFamily detected = kernel_family();
    for (const KernelFamily family : {KernelFamily::Avx2, KernelFamily::Avx512}) {
        if (family > detected) continue;
        const test::KernelFamilyLimit limit(family);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << cpu_kernel_family());
            const size_t q_stride = c.heads * c.head_dim + 3,
                         kv_stride = c.kv_heads * c.head_dim + 1;
            const auto q = values(c.q_len * q_stride);
            const auto k = values(c.kv_len * kv_stride), v = values(c.kv_len * kv_stride);
            std::vector<float> fast(q.size(), 7.0f), slow(q.size(), 7.0f);
            AttentionArgs args{.q = q.data(),
                               .k = k.data(),
                               .v = v.data(),
                               .out = fast.data(),
                               .heads = c.heads,
                               .kv_heads = c.kv_heads,
                               .q_len = c.q_len,
                               .kv_len = c.kv_len,
                               .head_dim = c.head_dim,
                               .q_stride = q_stride,
                               .kv_stride = kv_stride,
                               .out_stride = q_stride,
                               .causal = c.causal,
                               .scale = 1.0f / std::sqrt(static_cast<float>(c.head_dim))};
            cached_attention(args);
            args.out = slow.data();
            reference::attention(args);
            for (size_t i = 0; i < fast.size(); ++i) {
                ASSERT_NEAR(fast[i], slow[i], 1e-5f * std::max(1.0f, std::abs(slow[i])))
                    << "at " << i;
            }
        }
    }
}

}  // namespace
}  // namespace app_lib::ml
