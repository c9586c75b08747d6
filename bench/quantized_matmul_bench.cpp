// The quantized products a decoder runs, one shape at a time: a step (one
// activation row), a few rows and a prompt's block of rows through the
// matrices of Q4_K_M files of the 3B and 0.5B shapes (by the path the decoder
// takes for that many rows, multiply_stored), steps read from memory through
// both, and every block type's step in cache, on the fastest kernels.
// Bytes per second are the weight's bytes over the time of a step, to set
// beside the machine's read bandwidth; operations per second count two per
// multiply-add.
//
//   bench_quantized_matmul [--benchmark_filter=...]   (OMP_NUM_THREADS sets the threads)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "ml/quantized_matmul.h"
#include "ml/weight_product.h"
#include "support/test_model_files.h"

namespace app_lib::ml {
namespace {

void product(benchmark::State& state, DType dtype, size_t out, size_t in) {
    const auto rows = static_cast<size_t>(state.range(0));
    std::mt19937_64 random(3);
    const auto data = test::random_tensor_data(dtype, out, in, 1.0f, random);
    const std::array shape{out, in};
    const Tensor weight = *Tensor::view(dtype, shape, data.data(), nullptr);
    std::vector<float> x(rows * in), y(rows * out);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (float& v : x) v = uniform(random);
    for (auto _ : state) {
        if (auto s = multiply_stored(x.data(), rows, weight, nullptr, y.data()); !s) {
            state.SkipWithError(s.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(y.data());
    }
    state.counters["bytes/s"] = benchmark::Counter(static_cast<double>(weight.byte_size()),
                                                   benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ops/s"] = benchmark::Counter(2.0 * static_cast<double>(rows * out * in),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

// A decoder step's product read from memory, as in a whole model: the same
// shape over enough copies of the weight (about 1 GB, beyond the largest
// last-level caches) that none is in cache when its turn comes round.
void product_from_memory(benchmark::State& state, DType dtype, size_t out, size_t in) {
    std::mt19937_64 random(3);
    const auto data = test::random_tensor_data(dtype, out, in, 1.0f, random);
    const size_t copies = std::max<size_t>(2, (size_t{1} << 30) / data.size());
    std::vector<std::byte> all(copies * data.size());
    std::vector<Tensor> weights;
    const std::array shape{out, in};
    for (size_t c = 0; c < copies; ++c) {
        std::copy(data.begin(), data.end(),
                  all.begin() + static_cast<std::ptrdiff_t>(c * data.size()));
        weights.push_back(*Tensor::view(dtype, shape, all.data() + c * data.size(), nullptr));
    }
    std::vector<float> x(in), y(out);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (float& v : x) v = uniform(random);
    size_t next = 0;
    for (auto _ : state) {
        if (auto s = matmul_quantized(x.data(), 1, weights[next], nullptr, y.data()); !s) {
            state.SkipWithError(s.error().message().c_str());
            return;
        }
        next = (next + 1) % copies;
        benchmark::DoNotOptimize(y.data());
    }
    state.counters["bytes/s"] = benchmark::Counter(static_cast<double>(data.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

// The 3B shape's matrices of a Q4_K_M file.
BENCHMARK_CAPTURE(product_from_memory, q4_k_up, DType::Q4_K, 11008, 2048)->UseRealTime();
BENCHMARK_CAPTURE(product_from_memory, q6_k_down, DType::Q6_K, 2048, 11008)->UseRealTime();
BENCHMARK_CAPTURE(product_from_memory, q4_k_query, DType::Q4_K, 2048, 2048)->UseRealTime();
// The 0.5B shape's: rows of 896 are not whole 256-element blocks, so Q5_0 and
// Q8_0 stand in for Q4_K and Q6_K there; the down projection's rows are.
BENCHMARK_CAPTURE(product_from_memory, q5_0_up, DType::Q5_0, 4864, 896)->UseRealTime();
BENCHMARK_CAPTURE(product_from_memory, q5_0_query, DType::Q5_0, 896, 896)->UseRealTime();
BENCHMARK_CAPTURE(product_from_memory, q8_0_value, DType::Q8_0, 128, 896)->UseRealTime();
BENCHMARK_CAPTURE(product_from_memory, q4_k_down, DType::Q4_K, 896, 4864)->UseRealTime();
BENCHMARK_CAPTURE(product_from_memory, q6_k_down_small, DType::Q6_K, 896, 4864)->UseRealTime();

BENCHMARK_CAPTURE(product, q4_k_up, DType::Q4_K, 11008, 2048)
    ->Arg(1)
    ->Arg(8)
    ->Arg(128)
    ->Arg(512)
    ->UseRealTime();
BENCHMARK_CAPTURE(product, q6_k_down, DType::Q6_K, 2048, 11008)
    ->Arg(1)
    ->Arg(8)
    ->Arg(128)
    ->Arg(512)
    ->UseRealTime();
BENCHMARK_CAPTURE(product, q6_k_output, DType::Q6_K, 151936, 2048)->Arg(1)->UseRealTime();
BENCHMARK_CAPTURE(product, q5_0_up, DType::Q5_0, 4864, 896)
    ->Arg(1)
    ->Arg(8)
    ->Arg(128)
    ->Arg(512)
    ->UseRealTime();
// Small enough to stay in one core's cache: each type's kernel rate, without memory.
BENCHMARK_CAPTURE(product, q4_0_in_cache, DType::Q4_0, 896, 896)->Arg(1)->UseRealTime();
BENCHMARK_CAPTURE(product, q4_1_in_cache, DType::Q4_1, 896, 896)->Arg(1)->UseRealTime();
BENCHMARK_CAPTURE(product, q5_0_in_cache, DType::Q5_0, 896, 896)->Arg(1)->UseRealTime();
BENCHMARK_CAPTURE(product, q5_1_in_cache, DType::Q5_1, 896, 896)->Arg(1)->UseRealTime();
BENCHMARK_CAPTURE(product, q8_0_in_cache, DType::Q8_0, 896, 896)->Arg(1)->UseRealTime();
BENCHMARK_CAPTURE(product, q2_k_in_cache, DType::Q2_K, 512, 2048)->Arg(1)->UseRealTime();
BENCHMARK_CAPTURE(product, q3_k_in_cache, DType::Q3_K, 512, 2048)->Arg(1)->UseRealTime();
BENCHMARK_CAPTURE(product, q4_k_in_cache, DType::Q4_K, 512, 2048)->Arg(1)->UseRealTime();
BENCHMARK_CAPTURE(product, q5_k_in_cache, DType::Q5_K, 512, 2048)->Arg(1)->UseRealTime();
BENCHMARK_CAPTURE(product, q6_k_in_cache, DType::Q6_K, 512, 2048)->Arg(1)->UseRealTime();
// The 0.5B shape's vocabulary projection (its tied embedding table, Q8_0):
// larger than the caches, so a step reads it from memory.
BENCHMARK_CAPTURE(product, q8_0_output, DType::Q8_0, 151936, 896)->Arg(1)->UseRealTime();

}  // namespace
}  // namespace app_lib::ml

BENCHMARK_MAIN();
