// The kernel pool: every piece of a call runs exactly once and has finished when
// the call returns, whatever the threads asked for, from nested pieces and from
// several calling threads at once; each thread starts on a share of its own;
// background calls on a lowered pool of their own; idle workers end and come
// back at the next call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <omp.h>

#include "platform/parallel.h"
#include "platform/thread_priority.h"

namespace app_lib::platform {
namespace {

// Runs `pieces` pieces on `threads` threads; each piece counts its runs, and the
// pieces of a nested call of `inner` pieces count theirs.
std::vector<int> runs_per_piece(size_t pieces, int threads, size_t inner = 0) {
    std::vector<std::atomic<int>> runs(pieces * (inner + 1));
    parallel_for(pieces, threads, [&](size_t piece) {
        runs[piece * (inner + 1)].fetch_add(1);
        parallel_for(inner, threads,
                     [&](size_t nested) { runs[piece * (inner + 1) + 1 + nested].fetch_add(1); });
    });
    std::vector<int> counts;
    for (const auto& count : runs) counts.push_back(count.load());
    return counts;
}

TEST(KernelPool, RunsEveryPieceOnceBeforeReturning) {
    struct Case {
        size_t pieces;
        int threads;
        size_t inner;
    };
    const Case cases[] = {
        {0, 4, 0},    {1, 8, 0},      {7, 1, 0},  // inline
        {3, 8, 0},                                // more threads than pieces
        {1000, 8, 0}, {257, 1000, 0},             // more threads than the pool has
        {40, 8, 9},                               // pieces that call the pool again
    };
    for (const auto [pieces, threads, inner] : cases) {
        SCOPED_TRACE(testing::Message()
                     << pieces << " pieces, " << threads << " threads, " << inner << " nested");
        for (int repeat = 0; repeat < 20; ++repeat) {
            EXPECT_EQ(runs_per_piece(pieces, threads, inner),
                      std::vector<int>(pieces * (inner + 1), 1));
        }
    }
}

// A worker still finishing one call must not claim pieces of the next, even when
// the next has more pieces than the one it was in, or fewer threads (the
// shares of the threads left out then still hold the earlier call's pieces).
TEST(KernelPool, BackToBackCallsOfDifferentSizesRunEachPieceOnce) {
    struct Shape {
        size_t pieces;
        int threads;
    };
    const Shape shapes[] = {{3, 8}, {64, 8}, {64, 2}, {5, 3}, {64, 1000}};
    std::vector<std::atomic<int>> runs(64);
    for (int call = 0; call < 5000; ++call) {
        const auto [pieces, threads] = shapes[call % std::size(shapes)];
        for (size_t piece = 0; piece < pieces; ++piece) runs[piece].store(0);
        parallel_for(pieces, threads, [&](size_t piece) { runs[piece].fetch_add(1); });
        for (size_t piece = 0; piece < pieces; ++piece) {
            ASSERT_EQ(runs[piece].load(), 1) << "call " << call << ", piece " << piece;
        }
    }
}

// Each thread of a call starts on a share of its own, the same in every call of
// one size, so that it meets again the rows it worked on in the call before:
// with every thread holding its first piece until all hold one, the first
// pieces are the starts of the shares, one per thread.
TEST(KernelPool, EachThreadStartsOnAShareOfItsOwn) {
    const int threads = omp_get_max_threads();
    if (threads < 2) GTEST_SKIP() << "a single thread runs the pieces inline";
    const size_t pieces = 4 * static_cast<size_t>(threads);
    std::mutex mutex;
    std::map<std::thread::id, size_t> first_piece;
    std::atomic<int> holding{0};
    parallel_for(pieces, threads, [&](size_t piece) {
        {
            const std::lock_guard lock(mutex);
            if (!first_piece.try_emplace(std::this_thread::get_id(), piece).second) return;
        }
        holding.fetch_add(1);
        while (holding.load() < threads) std::this_thread::yield();
    });
    std::set<size_t> firsts, share_starts;
    for (const auto& [thread, piece] : first_piece) firsts.insert(piece);
    for (int share = 0; share < threads; ++share) {
        share_starts.insert(pieces * static_cast<size_t>(share) / static_cast<size_t>(threads));
    }
    EXPECT_EQ(firsts, share_starts);
}

TEST(KernelPool, CallsFromSeveralThreadsEachRunAllTheirPieces) {
    std::vector<std::vector<int>> results(4);
    std::vector<std::thread> callers;
    for (auto& result : results) {
        callers.emplace_back([&result] {
            for (int repeat = 0; repeat < 50; ++repeat) {
                result = runs_per_piece(64, 8);
                if (result != std::vector<int>(64, 1)) return;
            }
        });
    }
    for (auto& caller : callers) caller.join();
    for (const auto& result : results) EXPECT_EQ(result, std::vector<int>(64, 1));
}

// A background call runs every piece at the background pool's priority: on its
// lowered workers, and on its caller only when that thread is lowered as they
// are. An interactive call made while one holds that pool does not wait for it.
TEST(KernelPool, BackgroundCallsRunLoweredAndInteractiveCallsDoNotWaitForThem) {
    for (const bool caller_lowered : {false, true}) {
        SCOPED_TRACE(caller_lowered ? "lowered caller" : "caller at normal priority");
        constexpr size_t kPieces = 16;
        constexpr int kThreads = 4;
        std::vector<int> nice(kPieces, -100);
        std::atomic<bool> on_caller{false}, release{false};
        std::atomic<int> holding{0};
        std::thread background([&] {
            if (caller_lowered) lower_this_thread_priority();
            const BackgroundKernels lowered;
            const auto caller = std::this_thread::get_id();
            parallel_for(kPieces, kThreads, [&](size_t piece) {
                nice[piece] = platform::this_thread_priority().nice;
                if (std::this_thread::get_id() == caller) on_caller = true;
                holding.fetch_add(1);
                while (!release.load()) std::this_thread::yield();
            });
        });
        // Every thread of the call holds a piece until the release.
        while (holding.load() < kThreads) std::this_thread::yield();

        auto interactive = std::async(std::launch::async, [] { return runs_per_piece(64, 8); });
        EXPECT_EQ(interactive.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "the interactive call waited for the background call";
        release = true;
        background.join();
        EXPECT_EQ(interactive.get(), std::vector<int>(64, 1));
        EXPECT_EQ(nice, std::vector<int>(kPieces, 19));
        EXPECT_EQ(on_caller, caller_lowered);
    }
}

// A task for every worker, between calls from several threads: each worker
// runs it once per request, and the calls around it still run each piece once.
std::atomic<int> worker_runs{0};

TEST(KernelPool, RunsATaskOnEveryWorkerBetweenCalls) {
    runs_per_piece(64, 8);  // both pools are started
    {
        const BackgroundKernels lowered;
        runs_per_piece(64, 8);
    }
    const int workers = std::max(0, omp_get_max_threads() - 1) + std::max(1, omp_get_max_threads());
    std::vector<std::vector<int>> results(3);
    std::vector<std::thread> callers;
    for (auto& result : results) {
        callers.emplace_back([&result] {
            for (int repeat = 0; repeat < 50 && result == std::vector<int>{}; ++repeat) {
                if (runs_per_piece(64, 8) != std::vector<int>(64, 1)) result = {0};
            }
            if (result.empty()) result = {1};
        });
    }
    for (int request = 1; request <= 50; ++request) {
        run_on_pool_workers([] { worker_runs.fetch_add(1); });
        ASSERT_EQ(worker_runs.load(), request * workers);
    }
    for (auto& caller : callers) caller.join();
    for (const auto& result : results) EXPECT_EQ(result, std::vector<int>{1});
}

int threads_in_process() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    return -1;
}

// The nice value of every thread that ran a piece of an interactive call.
std::set<int> interactive_nice_values() {
    std::mutex mutex;
    std::set<int> nice;
    parallel_for(256, 64, [&](size_t) {
        const int mine = this_thread_priority().nice;
        const std::lock_guard lock(mutex);
        nice.insert(mine);
    });
    return nice;
}

// Workers idle for the limit end, taking their threads with them; the next call
// of each pool starts them again and runs every piece once, and a request for
// every worker reaches only the workers running.
TEST(KernelPool, IdleWorkersEndAndTheNextCallStartsThemAgain) {
    const int workers = std::max(0, omp_get_max_threads() - 1) + std::max(1, omp_get_max_threads());
    if (omp_get_max_threads() < 2) GTEST_SKIP() << "a single thread runs the pieces inline";
    const auto run_both_lanes = [] {
        EXPECT_EQ(runs_per_piece(64, 8), std::vector<int>(64, 1));
        const BackgroundKernels lowered;
        EXPECT_EQ(runs_per_piece(64, 8), std::vector<int>(64, 1));
    };
    run_both_lanes();
    const int running = threads_in_process();

    end_idle_pool_workers(std::chrono::hours(1));
    EXPECT_EQ(threads_in_process(), running) << "workers used just now ended";

    end_idle_pool_workers(std::chrono::seconds(0));
    EXPECT_EQ(threads_in_process(), running - workers);
    worker_runs = 0;
    run_on_pool_workers([] { worker_runs.fetch_add(1); });
    EXPECT_EQ(worker_runs.load(), 0);

    for (int round = 0; round < 20; ++round) {
        run_both_lanes();
        end_idle_pool_workers(std::chrono::seconds(0));
    }
    run_both_lanes();
    EXPECT_EQ(threads_in_process(), running);
    worker_runs = 0;
    run_on_pool_workers([] { worker_runs.fetch_add(1); });
    EXPECT_EQ(worker_runs.load(), workers);
}

// A lowered thread never starts the interactive workers, which would inherit its
// priority for good: its call runs on itself, and the workers a search starts
// afterwards run at that caller's priority.
TEST(KernelPool, ALoweredThreadLeavesTheInteractiveWorkersToTheNextCaller) {
    if (omp_get_max_threads() < 2) GTEST_SKIP() << "a single thread runs the pieces inline";
    (void)runs_per_piece(64, 8);
    end_idle_pool_workers(std::chrono::seconds(0));
    const int ended = threads_in_process();

    std::set<std::thread::id> ran_on;
    std::thread([&] {
        lower_this_thread_priority();
        std::mutex mutex;
        parallel_for(64, 8, [&](size_t) {
            const std::lock_guard lock(mutex);
            ran_on.insert(std::this_thread::get_id());
        });
        EXPECT_EQ(threads_in_process(), ended + 1) << "the lowered call started workers";
    }).join();
    EXPECT_EQ(ran_on.size(), 1u);

    EXPECT_EQ(interactive_nice_values(), std::set<int>{this_thread_priority().nice});
}

}  // namespace
}  // namespace app_lib::platform
