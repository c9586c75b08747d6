#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "lib/log.h"
#include "lib/poison_lock.h"
#include "lib/runtime.h"

namespace app_lib {
namespace {

using log::Filter;
using log::Level;

TEST(LogFilter, LongestTargetWinsAndCoversSubmodulesOnly) {
    auto filter = Filter::parse("warn, app_lib=info ,app_lib::search=debug");
    ASSERT_TRUE(filter);
    struct Case {
        const char* target;
        Level level;
    } cases[] = {
        {"other", Level::warn},
        {"app_lib", Level::info},
        {"app_lib::db", Level::info},
        {"app_lib::search", Level::debug},
        {"app_lib::search::fusion", Level::debug},
        {"app_lib::searchx", Level::info},
    };
    for (const auto& c : cases) EXPECT_EQ(filter->level_for(c.target), c.level) << c.target;
}

TEST(LogFilter, RefusesUnknownLevels) {
    EXPECT_FALSE(Filter::parse("app_lib=loud"));
    EXPECT_EQ(Filter::parse("")->level_for("app_lib"), Level::error);
}

TEST(Runtime, BlockingJobsReturnValuesAndTurnExceptionsIntoErrors) {
    runtime::Runtime rt(2, 2);
    auto value = rt.spawn_blocking([] { return 42; });
    auto nested = rt.spawn_blocking([]() -> Result<int> { return fail("inner"); });
    auto thrown = rt.spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
    auto nothing = rt.spawn_blocking([] {});
    EXPECT_EQ(*value.get(), 42);
    EXPECT_EQ(nested.get().error().message(), "inner");
    EXPECT_EQ(thrown.get().error().message(), "blocking job panicked: boom");
    EXPECT_TRUE(nothing.get());
}

TEST(Runtime, IntervalTimerTicksUntilStopped) {
    runtime::Runtime rt(2, 1);
    std::atomic<int> ticks{0};
    runtime::Notify third;
    auto timer = rt.every(std::chrono::milliseconds(5), [&] {
        if (++ticks == 3) third.notify_one();
    });
    ASSERT_TRUE(third.wait_for(std::chrono::seconds(10)));
    timer->stop();
    timer.reset();
    int seen = ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_LE(ticks.load(), seen + 1);
}

TEST(Runtime, ShutdownRunsTheTasksAlreadyQueued) {
    std::atomic<int> done{0};
    {
        runtime::Runtime rt(1, 1);
        // The first task keeps the one worker busy while the others queue behind it.
        rt.spawn([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
        for (int i = 0; i < 10; ++i) rt.spawn([&] { ++done; });
        for (int i = 0; i < 10; ++i) (void)rt.spawn_blocking([&] { ++done; });
        auto timer = rt.every(std::chrono::hours(1), [] {});  // a waiting timer does not hold it up
        rt.shutdown();
        EXPECT_EQ(done.load(), 20);
    }
}

TEST(Runtime, IntervalTimerStopWaitsForARunningTickButNotFromItsOwnTick) {
    runtime::Runtime rt(2, 1);
    std::atomic<bool> in_tick{false};
    runtime::Notify started;
    auto slow = rt.every(std::chrono::milliseconds(1), [&] {
        in_tick = true;
        started.notify_one();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        in_tick = false;
    });
    ASSERT_TRUE(started.wait_for(std::chrono::seconds(10)));
    slow.reset();
    EXPECT_FALSE(in_tick.load());

    std::unique_ptr<runtime::Runtime::IntervalTimer> self_stopping;
    std::mutex handle_mutex;
    std::atomic<int> ticks{0};
    runtime::Notify stopped_itself;
    {
        std::lock_guard lock(handle_mutex);
        self_stopping = rt.every(std::chrono::milliseconds(1), [&] {
            ++ticks;
            std::lock_guard lock(handle_mutex);
            self_stopping->stop();
            stopped_itself.notify_one();
        });
    }
    ASSERT_TRUE(stopped_itself.wait_for(std::chrono::seconds(10)));
    self_stopping.reset();
    EXPECT_EQ(ticks.load(), 1);
}

TEST(Notify, KeepsAtMostOnePendingWakeUp) {
    runtime::Notify notify;
    notify.notify_one();
    notify.notify_one();
    EXPECT_TRUE(notify.wait_for(std::chrono::milliseconds(0)));
    EXPECT_FALSE(notify.wait_for(std::chrono::milliseconds(0)));
}

TEST(CancelFlag, CopiesShareOneFlagAndStopSleeps) {
    runtime::CancelFlag flag;
    runtime::CancelFlag copy = flag;
    copy.cancel();
    EXPECT_TRUE(flag.is_cancelled());
    EXPECT_FALSE(runtime::sleep_unless_cancelled(std::chrono::seconds(5), flag));
}

}  // namespace
}  // namespace app_lib

namespace app_lib {
namespace {

TEST(PoisonLock, TryWithRunsOnlyWhenTheLockIsFreeAndKeepsThePoisonMark) {
    PoisonLock<int> lock(1);
    {
        auto held = lock.lock();
        std::thread other([&] { EXPECT_FALSE(lock.try_with([](auto& value) { *value = 2; })); });
        other.join();
    }
    EXPECT_EQ(*lock.lock(), 1);
    EXPECT_THROW(lock.try_with([](auto&) { throw std::runtime_error("inside"); }),
                 std::runtime_error);
    bool poisoned = false;
    EXPECT_TRUE(lock.try_with([&](auto& guard) { poisoned = guard.poisoned(); }));
    EXPECT_TRUE(poisoned);
}

}  // namespace
}  // namespace app_lib
