// Attention at the 3B decoder's shape (16 query heads over 2 key/value heads of
// 128, key/value rows of 256 floats, causal): a generation step's few queries
// over the key/value cache, and a whole prompt. And at the encoders' shape (16
// heads of 64, queries, keys and values in the rows of one fused projection):
// one sequence of 512 tokens through the packed attention, and a rerank's
// batch of 60 such sequences, whose rows are far more than the caches hold,
// as the 8-bit reranker runs it (bfloat16, outputs less the values' means),
// with the processor time of all threads beside the wall time. And a folder
// run's batch at the default embedder's shape: 64 sequences of 128 tokens, 12
// heads of 32.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <span>
#include <vector>

#include "load_average.h"
#include "ml/cached_attention.h"
#include "ml/cpu_features.h"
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

// Runs `attend` on the widest kernels, or on the AVX2 ones when avx2_only.
template <typename Attend>
void run(benchmark::State& state, const Inputs& in, bool avx2_only, Attend attend) {
    using app_lib::ml::KernelFamily;
    app_lib::ml::limit_kernel_family(avx2_only ? KernelFamily::Avx2 : KernelFamily::Avx512);
    for (auto _ : state) {
        attend(in.args);
        benchmark::ClobberMemory();
    }
    app_lib::ml::limit_kernel_family(KernelFamily::Avx512);
    state.counters["load"] = app_lib::bench::load_average();
}

// range(0): new queries; range(1): cache length including them; range(2): 1 for
// the AVX2 kernels.
void BM_CachedAttention(benchmark::State& state) {
    const Inputs in =
        make_inputs(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
    run(state, in, state.range(2) != 0, app_lib::ml::cached_attention);
}

BENCHMARK(BM_CachedAttention)
    ->ArgNames({"q_len", "kv_len", "avx2"})
    ->ArgsProduct({{1}, {64, 640, 4096}, {0, 1}})
    ->ArgsProduct({{8, 31}, {640}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// range(0): prompt length; range(1): 1 for the AVX2 kernels.
void BM_PromptAttention(benchmark::State& state) {
    const auto length = static_cast<size_t>(state.range(0));
    const Inputs in = make_inputs(length, length);
    run(state, in, state.range(1) != 0, app_lib::ml::attention);
}

BENCHMARK(BM_PromptAttention)
    ->ArgNames({"tokens", "avx2"})
    ->ArgsProduct({{512}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// range(0): 1 for the bfloat16 products (with more than one sequence, the
// outputs come less the values' means); range(1): the sequences; range(2): their tokens;
// range(3) and range(4): the heads and their width.
void BM_EncoderAttention(benchmark::State& state) {
    const auto sequences = static_cast<size_t>(state.range(1));
    const auto length = static_cast<size_t>(state.range(2));
    const auto heads = static_cast<size_t>(state.range(3));
    const auto head_dim = static_cast<size_t>(state.range(4));
    const size_t width = heads * head_dim, tokens = sequences * length;
    std::mt19937 random(7);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> qkv(tokens * 3 * width), out(tokens * width);
    std::vector<float> means(state.range(0) != 0 && sequences > 1 ? sequences * width : 0);
    for (float& value : qkv) value = normal(random);
    const AttentionArgs layout{.q = qkv.data(),
                               .k = qkv.data() + width,
                               .v = qkv.data() + 2 * width,
                               .out = out.data(),
                               .heads = heads,
                               .kv_heads = heads,
                               .head_dim = head_dim,
                               .q_stride = 3 * width,
                               .kv_stride = 3 * width,
                               .out_stride = width,
                               .scale = 1.0f / std::sqrt(static_cast<float>(head_dim)),
                               .bf16_products = state.range(0) != 0,
                               .value_means = means.empty() ? nullptr : means.data()};
    std::vector<size_t> starts;
    for (size_t s = 0; s <= sequences; ++s) starts.push_back(s * length);
    for (auto _ : state) {
        app_lib::ml::packed_attention(layout, starts);
        benchmark::ClobberMemory();
    }
    state.counters["load"] = app_lib::bench::load_average();
    state.SetLabel(layout.bf16_products && app_lib::ml::cpu_features().avx512_bf16 ? "bf16"
                                                                                   : "float");
}

BENCHMARK(BM_EncoderAttention)
    ->ArgNames({"bf16", "sequences", "tokens", "heads", "dim"})
    ->Args({1, 1, 512, 16, 64})
    ->Args({0, 1, 512, 16, 64})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncoderAttention)
    ->ArgNames({"bf16", "sequences", "tokens", "heads", "dim"})
    ->Args({1, 60, 512, 16, 64})
    ->Args({0, 64, 128, 12, 32})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
