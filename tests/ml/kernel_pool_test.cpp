// The kernel pool runs every piece exactly once, also when runs nest or come
// from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ml/kernel_pool.h"

namespace app_lib::ml {
namespace {

// How often each of `count` pieces ran.
std::vector<int> run_counted(size_t count) {
    std::vector<std::atomic<int>> runs(count);
    run_pieces(count, [&](size_t piece) { runs[piece].fetch_add(1); });
    return {runs.begin(), runs.end()};
}

TEST(KernelPool, RunsEveryPieceOnce) {
    for (size_t count : {0, 1, 7, 1000}) {
        for (int round = 0; round < 50; ++round) {
            ASSERT_EQ(run_counted(count), std::vector<int>(count, 1)) << count << " pieces";
        }
    }
}

TEST(KernelPool, NestedAndConcurrentRunsComplete) {
    std::atomic<int> inner{0};
    run_pieces(16, [&](size_t) { run_pieces(5, [&](size_t) { inner.fetch_add(1); }); });
    EXPECT_EQ(inner.load(), 80);

    std::vector<std::vector<int>> results(4);
    std::vector<std::thread> callers;
    for (auto& result : results) {
        callers.emplace_back([&result] {
            for (int round = 0; round < 200; ++round) {
                result = run_counted(33);
                if (result != std::vector<int>(33, 1)) return;
            }
        });
    }
    for (auto& caller : callers) caller.join();
    for (const auto& result : results) EXPECT_EQ(result, std::vector<int>(33, 1));
}

}  // namespace
}  // namespace app_lib::ml
