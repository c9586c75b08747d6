// Attention at the 3B decoder's shape (16 query heads over 2 key/value heads of
// 128, key/value rows of 256 floats, causal): a generation step's few queries
// over the key/value cache, and a whole prompt.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "load_average.h"
#include "ml/cached_attention.h"
#include "ml/kernels.h"

namespace {

using app_lib::ml::AttentionArgs;

constexpr size_t kHeads = 16, kKvHeads = 2, kHeadDim = 128;

struct Inputs {
    std::vector<float> q, k, v, out;
    AttentionArgs args;
};

Inputs make_inputs(size_t q_len, size_t kv_len) {
    std::mt19937 random(7);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    const auto values = [&](size_t count) {
        std::vector<float> x(count);
        for (float& value : x) value = normal(random);
        return x;
    };
    Inputs in{values(q_len * kHeads * kHeadDim),
              values(kv_len * kKvHeads * kHeadDim),
              values(kv_len * kKvHeads * kHeadDim),
              std::vector<float>(q_len * kHeads * kHeadDim),
              {}};
    in.args = {.q = in.q.data(),
               .k = in.k.data(),
               .v = in.v.data(),
               .out = in.out.data(),
               .heads = kHeads,
               .kv_heads = kKvHeads,
               .q_len = q_len,
               .kv_len = kv_len,
               .head_dim = kHeadDim,
               .q_stride = kHeads * kHeadDim,
               .kv_stride = kKvHeads * kHeadDim,
               .out_stride = kHeads * kHeadDim,
               .causal = true,
               .scale = 1.0f / std::sqrt(static_cast<float>(kHeadDim))};
    return in;
}

// range(0): new queries; range(1): cache length including them.
void BM_CachedAttention(benchmark::State& state) {
    const Inputs in =
        make_inputs(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
    for (auto _ : state) {
        app_lib::ml::cached_attention(in.args);
        benchmark::ClobberMemory();
    }
    state.counters["load"] = app_lib::bench::load_average();
}

BENCHMARK(BM_CachedAttention)
    ->ArgNames({"q_len", "kv_len"})
    ->ArgsProduct({{1}, {64, 640, 4096}})
    ->Args({8, 640})
    ->Args({31, 640})
    ->Unit(benchmark::kMicrosecond);

// range(0): prompt length.
void BM_PromptAttention(benchmark::State& state) {
    const auto length = static_cast<size_t>(state.range(0));
    const Inputs in = make_inputs(length, length);
    for (auto _ : state) {
        app_lib::ml::attention(in.args);
        benchmark::ClobberMemory();
    }
    state.counters["load"] = app_lib::bench::load_average();
}

BENCHMARK(BM_PromptAttention)->ArgName("tokens")->Arg(512)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
