// The encoders' 8-bit products at the reranker's shapes, on the rows of a full
// rerank (60 pairs of 512 tokens), in the forms a layer runs them: the
// projections from rounded hidden rows, the attention's output product (its
// rows' sequence means added back, the residual, the norm, the rounding for
// the feed-forward), the feed-forward's first product rounding its GELU
// outputs for the second, the second norming and rounding the hidden rows for
// the next layer. Each reports its best pass and its multiply-adds per second
// per thread, by the wall clock and by the processor time of all its threads
// (which a shared machine that preempts them does not stretch), and their
// shares of the ceiling: a loop of vpdpbusd on registers alone, sixteen
// accumulators deep, run on as many threads at once (register_ceilings.h).
// Beside it, the same loop of float FMAs: how much more the 8-bit instruction
// can do at most on this processor. Without AVX-512 VNNI, the AVX2 kernel
// against the AVX2 8-bit step and float FMAs on 256-bit registers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "load_average.h"
#include "ml/cpu_features.h"
#include "ml/int8_gemm.h"
#include "ml/quantized_matmul.h"
#include "ml/simd_math.h"
#include "platform/parallel.h"
#include "register_ceilings.h"

namespace app_lib::ml {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kRows = 60 * 512, kHidden = 1024, kInner = 4096;

std::vector<float> random_values(size_t count, float scale) {
    std::mt19937 random(static_cast<uint32_t>(count));
    std::uniform_real_distribution<float> uniform(-scale, scale);
    std::vector<float> values(count);
    for (float& v : values) v = uniform(random);
    return values;
}

Int8Matrix random_matrix(size_t out, size_t in) {
    const auto values = random_values(out * in, 1.0f);
    const size_t shape[] = {out, in};
    auto tensor =
        Tensor::view(DType::F32, shape, reinterpret_cast<const std::byte*>(values.data()), nullptr);
    return *Int8Matrix::quantize(*tensor);
}

enum class Form { Projection, Inner, OutputNormed, AttentionOutput };

void BM_Int8Product(benchmark::State& state) {
    const KernelFamily family = quantized_kernel_family();
    if (family == KernelFamily::Scalar) {
        state.SkipWithError("the processor has no AVX2");
        return;
    }
    const auto form = static_cast<Form>(state.range(0));
    const size_t in = form == Form::OutputNormed ? kInner : kHidden;
    const size_t out = form == Form::Projection ? 3 * kHidden
                       : form == Form::Inner    ? kInner
                                                : kHidden;
    const Int8Matrix w = random_matrix(out, in);
    const auto x = random_values(kRows * in, 1.0f);
    const auto bias = random_values(out, 0.1f), gamma = random_values(out, 1.0f);
    // One row of means for every row: the products differ in no way by which.
    const std::vector<const float*> means(kRows, bias.data());
    Int8Rows input, rounded;
    int8_round_rows(x.data(), kRows, in, in, input);
    std::vector<float> y(form == Form::Inner ? 0 : kRows * out);
    const auto run = [&] {
        switch (form) {
            case Form::Projection:
                return int8_gemm(input, w, {.bias = bias.data()}, y.data(), out);
            case Form::Inner:
                return int8_gemm_rounded(
                    input, w, {.bias = bias.data(), .activation = Activation::GeluErf}, rounded);
            case Form::OutputNormed:
            case Form::AttentionOutput:
                return int8_gemm(
                    input, w,
                    {.bias = bias.data(),
                     .residual = y.data(),
                     .norm_gamma = gamma.data(),
                     .norm_beta = bias.data(),
                     .norm_eps = 1e-5f,
                     .row_bias = form == Form::AttentionOutput ? means.data() : nullptr},
                    y.data(), out, &rounded);
        }
    };
    run();  // grows the buffers
    double best = 1e30, best_cpu = 1e30;
    for (auto _ : state) {
        const auto start = Clock::now();
        const double cpu_start = bench::process_seconds();
        run();
        best_cpu = std::min(best_cpu, bench::process_seconds() - cpu_start);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        best = std::min(best, seconds);
    }
    const int threads = platform::threads_for(kRows * out * in / 4);
    const auto macs = static_cast<double>(kRows * in * out);
    const double per_thread = macs / best / threads, per_cpu_second = macs / best_cpu;
    state.counters["best_ms"] = best * 1e3;
    state.counters["cpu_ms"] = best_cpu * 1e3;
    state.counters["gmac_per_thread"] = per_thread / 1e9;
    state.counters["gmac_per_cpu_s"] = per_cpu_second / 1e9;
    const bool vnni = family == KernelFamily::Avx512;
    const double ceiling = bench::ceiling_per_thread(
        vnni ? bench::Instruction::Vpdpbusd : bench::Instruction::Avx2Int8, threads);
    state.counters["share_of_ceiling"] = per_thread / ceiling;
    state.counters["cpu_share_of_ceiling"] = per_cpu_second / ceiling;
    state.counters["ceiling_over_float"] =
        ceiling / bench::ceiling_per_thread(
                      vnni ? bench::Instruction::FloatFma : bench::Instruction::Avx2Fma, threads);
    state.counters["load_avg"] = bench::load_average();
}

BENCHMARK(BM_Int8Product)
    // 0 query-key-value, 1 feed-forward in, 2 feed-forward out, 3 attention output
    ->ArgName("form")
    ->Arg(static_cast<int>(Form::Projection))
    ->Arg(static_cast<int>(Form::Inner))
    ->Arg(static_cast<int>(Form::OutputNormed))
    ->Arg(static_cast<int>(Form::AttentionOutput))
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace app_lib::ml

BENCHMARK_MAIN();
