// How the loads of one model are recorded: under way, the last failure's
// reason, and the pause after failures that keeps a failing server from being
// asked on every use, ended early by a retry the user asked for.
#include <gtest/gtest.h>

#include "lib/load_record.h"

namespace app_lib {
namespace {

using namespace std::chrono_literals;

struct ManualClock {
    LoadRecord::TimePoint now{};
    LoadRecord::Now reader() {
        return [this] { return now; };
    }
};

TEST(LoadRecord, APauseDoublesWithEachFailureInARowUpToTheLongest) {
    ManualClock clock;
    LoadRecord record({.first = 30s, .longest = 100s}, clock.reader());
    // Failure number n in a row is followed by this pause.
    const std::chrono::seconds pauses[] = {30s, 60s, 100s, 100s};
    for (const auto pause : pauses) {
        LoadRecord::Attempt(record).end("no connection");
        EXPECT_EQ(record.refusal(), "no connection");
        clock.now += pause - 1s;
        EXPECT_EQ(record.refusal(), "no connection") << pause.count();
        clock.now += 1s;
        EXPECT_EQ(record.refusal(), std::nullopt) << pause.count();
    }
    // A success clears the failure and starts the count again.
    LoadRecord::Attempt(record).end(std::nullopt);
    EXPECT_EQ(record.snapshot().failure, std::nullopt);
    LoadRecord::Attempt(record).end("refused");
    clock.now += 30s;
    EXPECT_EQ(record.refusal(), std::nullopt);
}

TEST(LoadRecord, ARetryEndsThePauseButKeepsTheReason) {
    ManualClock clock;
    LoadRecord record({.first = 30s, .longest = 10min}, clock.reader());
    LoadRecord::Attempt(record).end("stalled");
    ASSERT_TRUE(record.refusal());
    record.allow_retry();
    EXPECT_EQ(record.refusal(), std::nullopt);
    EXPECT_EQ(record.snapshot().failure, "stalled");
}

TEST(LoadRecord, LoadsUnderWayAreSeenUntilTheLastEndsAndAnAbandonedOneCountsAsFailed) {
    LoadRecord record;  // no pause
    {
        LoadRecord::Attempt first(record);
        LoadRecord::Attempt second(record);
        EXPECT_TRUE(record.snapshot().loading);
        first.end(std::nullopt);
        EXPECT_TRUE(record.snapshot().loading);
    }  // the second ends without a word: as when its load threw
    const auto after = record.snapshot();
    EXPECT_FALSE(after.loading);
    EXPECT_EQ(after.failure, "model load panicked");
    EXPECT_EQ(record.refusal(), std::nullopt);
}

TEST(LoadRecord, ASkipIsToldUntilTheNextLoadStarts) {
    LoadRecord record;
    record.skip("Not loaded: the app started in Gaming mode");
    EXPECT_EQ(record.snapshot().skipped, "Not loaded: the app started in Gaming mode");
    EXPECT_EQ(record.refusal(), std::nullopt);  // a skip is no failure: a load may start
    LoadRecord::Attempt attempt(record);
    EXPECT_EQ(record.snapshot().skipped, std::nullopt);
    attempt.end("offline");
    EXPECT_EQ(record.snapshot().skipped, std::nullopt);
}

}  // namespace
}  // namespace app_lib
