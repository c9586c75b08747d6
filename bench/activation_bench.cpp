// The exact GELU as the 8-bit products' epilogue meets it: a run of a row at a
// time (a tile's 32 floats, or a whole row of 4096), over the feed-forward's 12
// rows × 4096 of an encoder block. The rows
// are restored from an unchanged source between passes (untimed), so repeated
// passes never drift into subnormals.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "load_average.h"
#include "ml/cpu_features.h"
#include "ml/kernels.h"

namespace {

using app_lib::ml::KernelFamily;

constexpr size_t kRows = 12, kWidth = 4096;

// range(0): 1 for the AVX2 kernels; range(1): floats per call.
void BM_GeluEpilogue(benchmark::State& state) {
    std::mt19937 random(7);
    std::normal_distribution<float> normal(0.0f, 2.0f);
    std::vector<float> source(kRows * kWidth);
    for (float& value : source) value = normal(random);
    std::vector<float> out(source.size());
    app_lib::ml::limit_kernel_family(state.range(0) != 0 ? KernelFamily::Avx2
                                                         : KernelFamily::Avx512);
    const auto piece = static_cast<size_t>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(source.begin(), source.end(), out.begin());
        state.ResumeTiming();
        for (size_t i = 0; i < out.size(); i += piece) {
            app_lib::ml::activate_span(app_lib::ml::Activation::GeluErf, out.data() + i, piece);
        }
        benchmark::ClobberMemory();
    }
    app_lib::ml::limit_kernel_family(KernelFamily::Avx512);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * source.size()));
    state.counters["load"] = app_lib::bench::load_average();
}

BENCHMARK(BM_GeluEpilogue)
    ->ArgNames({"avx2", "floats"})
    ->ArgsProduct({{0, 1}, {32, 4096}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
