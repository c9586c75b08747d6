// The worker pool with a real worker program that really crashes, spins,
// sleeps, exits or exhausts its memory on request: each failure ends only
// its call, with its own message, and the next call gets a working worker;
// workers of background work run at idle priority.
#include "platform/worker_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace app_lib::platform {
namespace {

using namespace std::chrono_literals;
using Kind = WorkerCallFailure::Kind;
using testing::HasSubstr;

WorkerPoolOptions options(WorkerLimits limits = {}) {
    return {.executable = QS_FAULT_WORKER, .role = "tester", .max_workers = 2, .limits = limits};
}

TEST(WorkerPoolTest, EachFailureEndsOnlyItsCallAndTheWorkerIsReplaced) {
    struct Case {
        std::string request;
        WorkerLimits limits;
        std::chrono::milliseconds time_limit;
        Kind kind;
        std::string message;
    } cases[] = {
        {"fault-crash", {}, 30s, Kind::stopped, "the tester stopped (signal 11)"},
        {"fault-exit", {}, 30s, Kind::stopped, "the tester exited with code 3"},
        {"fault-sleep", {}, 300ms, Kind::timed_out, "the tester took longer than 0.3s"},
        {"fault-spin",
         {.cpu_time = 1s},
         60s,
         Kind::stopped,
         "the tester ran out of CPU time (signal 24)"},
    };
    for (const auto& c : cases) {
        WorkerPool pool(options(c.limits));
        ASSERT_EQ(pool.call("echo:before", 30s), "before") << c.request;
        auto failed = pool.call(c.request, c.time_limit);
        ASSERT_FALSE(failed) << c.request;
        EXPECT_EQ(failed.error().kind, c.kind) << c.request;
        EXPECT_EQ(failed.error().message, c.message) << c.request;
        EXPECT_EQ(pool.call("echo:after", 30s), "after") << c.request;
    }
}

TEST(WorkerPoolTest, MemoryPastTheLimitIsRefusedInsideTheWorker) {
    WorkerPool pool(options({.memory_bytes = std::uint64_t{256} << 20}));
    auto reply = pool.call("fault-hog", 60s);
    ASSERT_TRUE(reply) << reply.error().message;
    // Blocks of 16 MiB until the limit refuses one: short of 256 MiB, but
    // most of it, since the limit counts from what the worker held once
    // started (its libraries' data; a sanitizer's terabytes of shadow).
    // Read without a regular expression: glibc's regexec can hang under the
    // address sanitizer's interceptor.
    const std::string_view prefix = "-out of memory after ";
    ASSERT_TRUE(reply->starts_with(prefix) && reply->ends_with(" MiB")) << *reply;
    const int taken = std::stoi(reply->substr(prefix.size()));
    EXPECT_LT(taken, 256);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_GE(taken, 64);  // the sanitizer's allocator spends about as much again per block
#else
    EXPECT_GE(taken, 160);
#endif
    EXPECT_EQ(pool.call("echo:still here", 30s), "still here");
}

TEST(WorkerPoolTest, CallsRunSideBySideOnAFewWorkers) {
    WorkerPool pool(options());
    std::vector<std::future<std::string>> replies;
    for (int i = 0; i < 6; ++i) {
        replies.push_back(std::async(std::launch::async, [&pool, i] {
            auto reply = pool.call("echo:" + std::to_string(i) + std::string(100000, '.'), 30s);
            return reply ? reply->substr(0, 1) : reply.error().message;
        }));
    }
    for (int i = 0; i < 6; ++i) EXPECT_EQ(replies[i].get(), std::to_string(i));
}

TEST(WorkerPoolTest, BackgroundWorkersRunAtIdlePriority) {
    for (const bool idle : {false, true}) {
        WorkerPool pool(options({.idle_priority = idle}));
        auto answer = pool.call("priority", 30s);
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ(*answer, idle ? "idle" : "normal");
    }
}

TEST(WorkerPoolTest, AMissingProgramIsReportedAndNothingHangs) {
    WorkerPool pool({.executable = "/nonexistent/worker", .role = "tester"});
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto reply = pool.call("echo:x", 1s);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().kind, Kind::unavailable);
        EXPECT_THAT(reply.error().message,
                    HasSubstr("the tester cannot start: /nonexistent/worker"));
    }
}

}  // namespace
}  // namespace app_lib::platform
