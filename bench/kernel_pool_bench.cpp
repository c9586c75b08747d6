// The kernel pool's cost per call: an empty dispatch (every piece does nothing)
// measures how long waking the workers and seeing every piece finish takes, the
// overhead a decoder step pays about 180 times per token; and the same call when
// it must start the workers again.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>

#include "load_average.h"
#include "platform/parallel.h"

namespace {

// range(0): pieces; range(1): the threads the call asks for, 0 for every thread
// of the machine (fewer leave the other workers idle, as small products do).
void BM_EmptyDispatch(benchmark::State& state) {
    const auto pieces = static_cast<size_t>(state.range(0));
    const int threads =
        state.range(1) > 0 ? static_cast<int>(state.range(1)) : omp_get_max_threads();
    for (auto _ : state) {
        app_lib::platform::parallel_for(pieces, threads,
                                        [](size_t piece) { benchmark::DoNotOptimize(piece); });
    }
    state.counters["threads"] = threads;
    state.counters["load"] = app_lib::bench::load_average();
}

BENCHMARK(BM_EmptyDispatch)
    ->ArgNames({"pieces", "threads"})
    ->Args({8, 0})
    ->Args({16, 0})
    ->Args({64, 0})
    ->Args({8, 4})
    ->Args({8, 8})
    ->Unit(benchmark::kMicrosecond);

// The first call after the workers ended for want of calls (as the idle program
// ends them), which starts them again: what the first search after a pause pays.
void BM_DispatchAfterWorkersEnded(benchmark::State& state) {
    const int threads = omp_get_max_threads();
    for (auto _ : state) {
        state.PauseTiming();
        app_lib::platform::end_idle_pool_workers(std::chrono::seconds(0));
        state.ResumeTiming();
        app_lib::platform::parallel_for(64, threads,
                                        [](size_t piece) { benchmark::DoNotOptimize(piece); });
    }
    state.counters["threads"] = threads;
    state.counters["load"] = app_lib::bench::load_average();
}

BENCHMARK(BM_DispatchAfterWorkersEnded)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
