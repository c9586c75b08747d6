// The kernel pool's cost per call: an empty dispatch (every piece does nothing)
// measures how long waking the workers and seeing every piece finish takes, the
// overhead a decoder step pays about 180 times per token.
#include <benchmark/benchmark.h>
#include <omp.h>

#include "load_average.h"
#include "ml/parallel.h"

namespace {

// range(0): pieces; the call asks for every thread of the machine.
void BM_EmptyDispatch(benchmark::State& state) {
    const auto pieces = static_cast<size_t>(state.range(0));
    const int threads = omp_get_max_threads();
    for (auto _ : state) {
        app_lib::ml::parallel_for(pieces, threads,
                                  [](size_t piece) { benchmark::DoNotOptimize(piece); });
    }
    state.counters["threads"] = threads;
    state.counters["load"] = app_lib::bench::load_average();
}

BENCHMARK(BM_EmptyDispatch)
    ->ArgName("pieces")
    ->Arg(8)
    ->Arg(16)
    ->Arg(64)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
