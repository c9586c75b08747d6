// The heartbeat of background indexing's progress: while the work is silent
// its newest working record goes out again, its time left counted down; a
// pause or a stop of the work, or a record of a stage that is no work, ends
// the repeats.
#include "indexer/progress_heartbeat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "support/eventually.h"

namespace app_lib::indexer {
namespace {

using namespace std::chrono_literals;

class Heartbeat : public testing::Test {
  protected:
    std::vector<IndexingProgress> sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    // Waits for the heartbeat to look `ticks` more times.
    void ticks(int count) {
        const int from = asked_.load();
        ASSERT_TRUE(test::eventually([&] { return asked_.load() >= from + count; }));
    }

    std::mutex mutex_;
    std::vector<IndexingProgress> sent_;
    std::atomic<bool> working_{true};
    std::atomic<int> asked_{0};
    ProgressHeartbeat heartbeat_{[this](const IndexingProgress& record) {
                                     std::lock_guard lock(mutex_);
                                     sent_.push_back(record);
                                 },
                                 [this] {
                                     ++asked_;
                                     return working_.load();
                                 },
                                 20ms};
};

TEST_F(Heartbeat, RepeatsTheNewestWorkingRecordWithItsTimeCountedDown) {
    heartbeat_.report({.stage = "extracting", .current_file = "a.txt"});
    heartbeat_.report(
        {.stage = "embedding", .current_file = "batch", .estimated_remaining_secs = 1000});
    ASSERT_TRUE(test::eventually([&] { return sent().size() >= 5; }));
    const auto records = sent();
    EXPECT_EQ(records[0].stage, "extracting");
    for (std::size_t i = 1; i < records.size(); ++i) {
        EXPECT_EQ(records[i].current_file, "batch");
        EXPECT_LE(records[i].estimated_remaining_secs, 1000u);
        EXPECT_GE(records[i].estimated_remaining_secs, 990u);
    }
}

TEST_F(Heartbeat, NothingIsRepeatedOnceTheWorkIsHeldOrNoLongerWorks) {
    heartbeat_.report({.stage = "embedding"});
    ASSERT_TRUE(test::eventually([&] { return sent().size() >= 2; }));
    // The user paused: the record still newest says "embedding", yet none goes out.
    working_ = false;
    ticks(1);
    const std::size_t held = sent().size();
    ticks(3);
    EXPECT_EQ(sent().size(), held);

    working_ = true;
    for (const char* stage : {"paused", "stopped", "complete"}) {
        SCOPED_TRACE(stage);
        heartbeat_.report({.stage = stage});
        const std::size_t reported = sent().size();
        ticks(3);
        EXPECT_EQ(sent().size(), reported);
    }
}

}  // namespace
}  // namespace app_lib::indexer
