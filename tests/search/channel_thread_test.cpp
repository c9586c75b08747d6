#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "search/channel_thread.h"

namespace app_lib::search {
namespace {

// Jobs run one after another on one thread that is not the caller's, the
// same thread every time (so the kernels' thread teams it starts are kept),
// and what a job throws comes back through its future.
TEST(ChannelThread, RunsJobsInOrderOnOneThreadOfItsOwnAndHandsBackErrors) {
    ChannelThread channel;
    std::vector<int> order;
    std::vector<std::future<std::thread::id>> runs;
    for (int i = 0; i < 5; ++i) {
        runs.push_back(channel.run([&order, i] {
            order.push_back(i);
            return std::this_thread::get_id();
        }));
    }
    const std::thread::id first = runs.front().get();
    EXPECT_NE(first, std::this_thread::get_id());
    for (std::size_t i = 1; i < runs.size(); ++i) EXPECT_EQ(runs[i].get(), first);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));

    auto failed = channel.run([]() -> int { throw std::runtime_error("scan failed"); });
    EXPECT_THROW(failed.get(), std::runtime_error);
    EXPECT_EQ(channel.run([] { return 7; }).get(), 7);
}

}  // namespace
}  // namespace app_lib::search
