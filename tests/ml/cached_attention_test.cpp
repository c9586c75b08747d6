// Attention over a key/value cache against the scalar reference, on head counts,
// widths and cache lengths that are not multiples of the vector width, with the
// AVX-512 kernels and with the AVX2 loop that serves every head size.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "ml/cached_attention.h"
#include "ml/cpu_features.h"
#include "platform/parallel.h"
#include "platform/thread_priority.h"
#include "support/kernel_family_limit.h"

namespace app_lib::ml {
namespace {

struct Shape {
    const char* name;
    size_t heads, kv_heads, q_len, kv_len, head_dim;
    bool causal;
};

// The decoder's shape: groups of eight heads, the cache cut into key ranges.
constexpr Shape kDecoderStep{"long cache in ranges", 16, 2, 1, 1000, 128, true};

// The largest difference of cached_attention from the reference on random
// inputs of `c`, relative to the reference's size where it is above one.
float largest_difference(const Shape& c, std::mt19937_64& random) {
    std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
    const auto values = [&](size_t count) {
        std::vector<float> v(count);
        for (float& x : v) x = uniform(random);
        return v;
    };
    const size_t q_stride = c.heads * c.head_dim + 3, kv_stride = c.kv_heads * c.head_dim + 1;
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
    float largest = 0;
    for (size_t i = 0; i < fast.size(); ++i) {
        largest =
            std::max(largest, std::abs(fast[i] - slow[i]) / std::max(1.0f, std::abs(slow[i])));
    }
    return largest;
}

TEST(CachedAttention, MatchesTheReference) {
    // How the work is cut depends on the threads asked for; fix them so every
    // machine runs the key-range splits and their merge.
    omp_set_num_threads(8);
    const Shape cases[] = {
        {"one step, grouped heads", 6, 2, 1, 37, 20, true},
        {"three new positions", 4, 4, 3, 11, 7, true},
        {"the first position", 2, 1, 1, 1, 128, true},
        {"no causal mask", 3, 3, 5, 9, 16, false},
        kDecoderStep,
        {"ranges of a ragged length", 8, 1, 1, 203, 64, true},
        {"ranges, head size of no fast kernel", 4, 2, 1, 517, 80, true},
        {"ranges, head size of 96", 6, 2, 2, 260, 96, true},
        {"several queries in ranges", 16, 2, 3, 300, 128, true},
        {"queries in chunks of rows", 16, 2, 31, 77, 128, true},
        {"chunks without causal mask", 12, 2, 5, 40, 64, false},
        {"a last range the first queries cannot see", 2, 1, 8, 100, 20, true},
    };
    std::mt19937_64 random(3);
    const KernelFamily detected = kernel_family();
    for (const KernelFamily family : {KernelFamily::Avx2, KernelFamily::Avx512}) {
        if (family > detected) continue;
        const test::KernelFamilyLimit limit(family);
        for (const Shape& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << cpu_kernel_family());
            EXPECT_LT(largest_difference(c, random), 1e-5f);
        }
    }
}

// A thread lowered for background work never starts the interactive workers,
// so its calls run every piece on itself, one after another: no piece may wait
// for ranges that only a later piece would run.
TEST(CachedAttention, ACallRunOnItsCallerAloneEnds) {
    platform::end_idle_pool_workers(std::chrono::seconds(0));
    // Left running, should the call never end, past the test's own end.
    auto difference = std::make_shared<std::promise<float>>();
    std::thread([difference] {
        platform::lower_this_thread_priority();
        omp_set_num_threads(8);
        std::mt19937_64 random(5);
        difference->set_value(largest_difference(kDecoderStep, random));
    }).detach();
    auto result = difference->get_future();
    ASSERT_EQ(result.wait_for(std::chrono::minutes(2)), std::future_status::ready)
        << "the call has not ended";
    EXPECT_LT(result.get(), 1e-5f);
}

}  // namespace
}  // namespace app_lib::ml
