/*
 * Checks the filter for log targets and the thread primitives, running real threads against each
 * other. The concurrency tests hold some threads at a gate, look at what others can do meanwhile,
 * and then open the gate. Tasks capture locals by reference, so the lane or runtime is shut down,
 * or the thread joined, before those locals go away. Waits of zero milliseconds check that a
 * wake-up is already pending, while the waits of seconds or hours are bounds that a passing run
 * does not use up.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "lib/log.h"
#include "lib/poison_lock.h"
#include "lib/runtime.h"
#include "lib/shared_load.h"
#include "support/eventually.h"

namespace app_lib {
namespace {

using log::Filter;
using log::Level;
using test::eventually;

// The bare `warn` applies to targets that no named entry covers. A name matches itself or whatever
// follows it after `::`, so `app_lib::searchx` is not covered by `app_lib::search` and falls back
// to `app_lib`, giving info and not debug. Spaces around an entry are ignored.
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
    // Empty text is a valid filter, unlike an unknown level, and leaves the target at error.
    EXPECT_EQ(Filter::parse("")->level_for("app_lib"), Level::error);
}

TEST(Runtime, BlockingJobsReturnValuesAndTurnExceptionsIntoErrors) {
    runtime::Runtime rt(2);
    auto value = rt.spawn_blocking([] { return 42; });
    // A job that itself returns a Result is not wrapped twice: its error comes out at the same
    // level as one made from an exception.
    auto nested = rt.spawn_blocking([]() -> Result<int> { return fail("inner"); });
    auto thrown = rt.spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
    auto nothing = rt.spawn_blocking([] {});
    EXPECT_EQ(*value.get(), 42);
    EXPECT_EQ(nested.get().error().message(), "inner");
    EXPECT_EQ(thrown.get().error().message(), "blocking job panicked: boom");
    EXPECT_TRUE(nothing.get());
}

TEST(Runtime, ShutdownRunsTheTasksAlreadyQueued) {
    // Declared outside the block so that it outlives the runtime whose tasks count in it.
    std::atomic<int> done{0};
    {
        runtime::Runtime rt(1);
        // The first task keeps the one worker busy while the others queue behind it.
        rt.spawn([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
        for (int i = 0; i < 10; ++i) rt.spawn([&] { ++done; });
        for (int i = 0; i < 10; ++i) (void)rt.spawn_blocking([&] { ++done; });
        rt.shutdown();
        // Ten spawned tasks and ten blocking jobs make 20. The futures were dropped and nothing
        // else waits here, so shutdown itself must have run the queue to its end.
        EXPECT_EQ(done.load(), 20);
    }
}

TEST(Runtime, TasksThatWaitHoldUpNoOtherTask) {
    runtime::Runtime rt(1);
    // Destroyed before `rt`, being declared after it, so the explicit shutdown at the end of the
    // test must finish the tasks that refer to it.
    runtime::Notify release;
    std::atomic<int> waiting{0};
    for (int i = 0; i < 12; ++i) {
        rt.spawn([&] {
            ++waiting;
            release.wait();
            release.notify_one();  // pass it on
        });
    }
    runtime::Notify answered;
    rt.spawn([&] { answered.notify_one(); });
    EXPECT_TRUE(answered.wait_for(std::chrono::seconds(10)));
    // Twelve threads sit in the waiting tasks and one more ran the task that answered, 12 + 1 =
    // 13, although the runtime was built with 1.
    EXPECT_GE(rt.lane_threads(), 13u);
    // One wake-up frees the twelve in turn, since each woken task sends it on to the next. Twelve
    // calls in a row would not do, as pending wake-ups do not add up.
    release.notify_one();
    rt.shutdown();
    EXPECT_EQ(waiting.load(), 12);
}

TEST(TaskLane, IdleThreadsEndAndTasksBeyondItsLimitWaitTheirTurn) {
    // At most four threads, each ending after 20 ms without work.
    runtime::TaskLane lane(4, std::chrono::milliseconds(20));
    std::atomic<int> done{0};
    lane.post([&] { ++done; });
    ASSERT_TRUE(eventually([&] { return done == 1; }));
    // With no thread left, the posts below also show that an idle lane starts threads again.
    ASSERT_TRUE(eventually([&] { return lane.thread_count() == 0; }));

    runtime::Notify gate;
    for (int i = 0; i < 4; ++i) {
        lane.post([&] {
            gate.wait();
            gate.notify_one();  // pass it on
        });
    }
    // Queued behind the four that wait: none runs before one of them ends.
    std::atomic<bool> released{false};
    std::atomic<int> ran_early{0};
    for (int i = 0; i < 3; ++i) {
        lane.post([&] {
            if (!released) ++ran_early;
            ++done;
        });
    }
    // Seven tasks are posted but four threads exist: the last three start no thread of their own.
    EXPECT_EQ(lane.thread_count(), 4u);
    // Set before the gate opens. The other way round, a queued task could run rightly and still be
    // counted as early.
    released = true;
    gate.notify_one();
    lane.shutdown();
    // One from the first task and three from the queue, which shutdown runs before it returns.
    EXPECT_EQ(done.load(), 4);
    EXPECT_EQ(ran_early.load(), 0);
}

TEST(TaskLane, APostRacingTheShutdownLeavesNoThreadBehindIt) {
    // Threads that end at once are joined by the next post, outside the lock:
    // a shutdown must not end while such a post may still start a thread.
    for (int round = 0; round < 50; ++round) {
        // With no idle time a thread ends as soon as it finds no work, so posts keep starting and
        // joining threads.
        runtime::TaskLane lane(8, std::chrono::milliseconds(0));
        std::atomic<bool> stop{false};
        std::thread poster([&] {
            while (!stop) lane.post([] {});
        });
        for (int i = 0; i < 16; ++i) lane.post([] {});
        lane.shutdown();
        // The poster is stopped after shutdown has returned, so posts can fall before, during and
        // after it. The count is read after the join, when no post can still be under way.
        stop = true;
        poster.join();
        ASSERT_EQ(lane.thread_count(), 0u) << "round " << round;
    }
}

TEST(RuntimeDeathTest, ABlockingWaitOnAnEventLoopEndsTheProgram) {
    // This style runs the test program afresh for the child instead of carrying on from a bare
    // fork, which is unreliable once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            PoisonLock<int> value(0);
            std::thread([&] {
                // Marked inside a thread of its own, in the child process. The lock is free at
                // this point, so it is the kind of thread that ends the program, not an actual
                // wait.
                runtime::mark_event_loop_thread();
                (void)*value.lock();
            }).join();
        },
        testing::HasSubstr("blocking wait on an event-loop thread: PoisonLock::lock"));
}

TEST(SharedLoad, CallersAtTheSameTimeShareOneLoadOfTheirKey) {
    SharedLoad<int> loads;
    // Loads started while the first ones still run; a caller the system
    // schedules only after the release starts a load of its own, which is right.
    std::atomic<int> started_while_held{0};
    std::atomic<bool> held{true};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The returned load copies `value`, because the parameter is gone once `slow` returns; the
    // gate and the counter are shared by reference.
    auto slow = [&](int value) {
        return [&, value]() -> Result<int> {
            if (held) ++started_while_held;
            released.wait();
            return value;
        };
    };
    std::atomic<int> arrived{0};
    const auto call = [&](const char* key, int value) {
        // The async policy is needed: a deferred call would not start before `get()`, and the wait
        // for six arrivals would fail.
        return std::async(std::launch::async, [&, key, value] {
            ++arrived;
            return loads.join_or_run(key, slow(value));
        });
    };
    std::vector<std::future<Result<int>>> same;
    for (int i = 0; i < 5; ++i) same.push_back(call("a", 7));
    auto other = call("b", 9);
    // Two loads, one for each key, serve six callers, five for "a" and one for "b". A caller
    // counts as arrived before it joins, so it may still come too late to share.
    ASSERT_TRUE(eventually([&] { return started_while_held == 2 && arrived == 6; }));
    EXPECT_TRUE(loads.running());
    // Cleared before the release so that a load started by a late caller is not counted.
    held = false;
    release.set_value();
    for (auto& result : same) EXPECT_EQ(result.get().value(), 7);
    EXPECT_EQ(other.get().value(), 9);
    EXPECT_EQ(started_while_held.load(), 2);
    EXPECT_FALSE(loads.running());

    // A load after the last one ended runs anew; a throwing load is an error.
    EXPECT_EQ(loads.join_or_run("a", [] { return Result<int>(3); }).value(), 3);
    auto thrown = loads.join_or_run("a", []() -> Result<int> { throw std::runtime_error("boom"); });
    EXPECT_EQ(thrown.error().message(), "model load panicked: boom");
}

// The second notify merges into the first, so the first wait succeeds and the next one finds
// nothing. Code that waits cannot count events by its wake-ups.
TEST(Notify, KeepsAtMostOnePendingWakeUp) {
    runtime::Notify notify;
    notify.notify_one();
    notify.notify_one();
    EXPECT_TRUE(notify.wait_for(std::chrono::milliseconds(0)));
    EXPECT_FALSE(notify.wait_for(std::chrono::milliseconds(0)));
}

TEST(Notify, AWaitUntilADueTimeEndsAtTheTimeAtAWakeOrAtAStop) {
    using std::chrono::system_clock;
    runtime::Notify notify;
    const runtime::CancelFlag running;
    // True means that the time came or a wake-up arrived, false that the flag was cancelled. A due
    // time already past returns at once.
    EXPECT_TRUE(notify.wait_until(system_clock::now() - std::chrono::seconds(1), running));
    notify.notify_one();
    // Without a due time, just a wake-up or a cancel ends the wait.
    EXPECT_TRUE(notify.wait_until(std::nullopt, running));        // the pending wake-up
    EXPECT_FALSE(notify.wait_for(std::chrono::milliseconds(0)));  // taken by it

    const runtime::CancelFlag stop;
    auto waiting = std::async(std::launch::async, [&] {
        return notify.wait_until(system_clock::now() + std::chrono::hours(1), stop);
    });
    // The cancel may come before the other thread begins to wait or after; the result is false in
    // both orders.
    stop.cancel();
    EXPECT_FALSE(waiting.get());
}

TEST(ChangeNotice, WakesEverySignalSubscribedWhenItIsAnnounced) {
    runtime::ChangeNotice notice;
    runtime::Notify first;
    runtime::Notify second;
    const runtime::ChangeNotice::Subscription follows_first(notice, first);
    {
        const runtime::ChangeNotice::Subscription follows_second(notice, second);
        notice.announce();
        // These waits also take the wake-ups, so the second round cannot pass on one left over
        // from the first.
        EXPECT_TRUE(first.wait_for(std::chrono::milliseconds(0)));
        EXPECT_TRUE(second.wait_for(std::chrono::milliseconds(0)));
    }
    notice.announce();
    EXPECT_TRUE(first.wait_for(std::chrono::milliseconds(0)));
    EXPECT_FALSE(second.wait_for(std::chrono::milliseconds(0)));  // no longer subscribed
}

TEST(CancelFlag, CopiesShareOneFlagAndStopSleeps) {
    runtime::CancelFlag flag;
    runtime::CancelFlag copy = flag;
    copy.cancel();
    EXPECT_TRUE(flag.is_cancelled());
    // The flag is already cancelled, so this returns false without sleeping. True would mean that
    // the full time had passed.
    EXPECT_FALSE(flag.wait_for(std::chrono::seconds(5)));

    // A sleep under way ends at the cancel, not at its end.
    runtime::CancelFlag stop;
    // Starts as true, so that just a false result from the sleep can make the test pass.
    std::atomic<bool> slept_through{true};
    std::thread sleeper([&] { slept_through = stop.wait_for(std::chrono::hours(1)); });
    stop.cancel();
    sleeper.join();
    EXPECT_FALSE(slept_through);
}

}  // namespace
}  // namespace app_lib

namespace app_lib {
namespace {

TEST(PoisonLock, TryWithRunsOnlyWhenTheLockIsFreeAndKeepsThePoisonMark) {
    PoisonLock<int> lock(1);
    {
        auto held = lock.lock();
        // The attempt comes from a second thread because this one holds the lock. The callback
        // must not run, which the value 1 below confirms.
        std::thread other([&] { EXPECT_FALSE(lock.try_with([](auto& value) { *value = 2; })); });
        other.join();
    }
    EXPECT_EQ(*lock.lock(), 1);
    // The exception reaches the caller and still leaves the lock released and marked.
    EXPECT_THROW(lock.try_with([](auto&) { throw std::runtime_error("inside"); }),
                 std::runtime_error);
    bool poisoned = false;
    // A poisoned lock does not refuse the callback; the guard passed to it carries the mark, and
    // the callback has to ask for it.
    EXPECT_TRUE(lock.try_with([&](auto& guard) { poisoned = guard.poisoned(); }));
    EXPECT_TRUE(poisoned);
}

}  // namespace
}  // namespace app_lib
