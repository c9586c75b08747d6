// Working buffers kept per thread: release_working_buffers() empties those of
// the calling thread and of every worker of the kernel pool, and a thread that
// ends takes its own away without breaking the others' list.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "ml/thread_scratch.h"
#include "platform/parallel.h"

namespace app_lib::ml {
namespace {

thread_local ThreadScratch<std::vector<float>> rows;
thread_local ThreadScratch<std::vector<int>> more_rows;

// The largest capacity the buffers of the threads that run `pieces` pieces have.
std::size_t largest_capacity(std::size_t pieces) {
    std::atomic<std::size_t> largest{rows->capacity()};
    platform::parallel_for(pieces, 64, [&](std::size_t) {
        std::size_t seen = largest.load();
        const std::size_t mine = std::max(rows->capacity(), more_rows->capacity());
        while (mine > seen && !largest.compare_exchange_weak(seen, mine)) {
        }
    });
    return largest;
}

TEST(ThreadScratch, ReleasedOnTheCallerAndEveryPoolWorker) {
    rows->resize(1 << 16);
    platform::parallel_for(256, 64, [](std::size_t) {
        rows->resize(1 << 16);
        more_rows->resize(1 << 10);
    });
    ASSERT_GT(largest_capacity(256), 0u);

    // A thread that made buffers and ended leaves the list of no other thread.
    std::thread([] {
        rows->resize(8);
        more_rows->resize(8);
    }).join();

    release_working_buffers();
    EXPECT_EQ(rows->capacity(), 0u);
    EXPECT_EQ(largest_capacity(256), 0u);
}

}  // namespace
}  // namespace app_lib::ml
