// The generation loop's own work per token, without the decoder: the repeat
// penalty and the choice of the next id over the 3B shape's 151,936 scores
// (greedy, and top-p at the answer's and the one-shot temperatures), for scores
// spread like a random decoder's and for a peaked set like a trained model's.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "llm/generation.h"

namespace {

using app_lib::llm::LogitsProcessor;

constexpr std::size_t kVocabulary = 151'936;
constexpr std::size_t kHistory = 2'500;

// A normal spread; a peaked set lifts a handful of ids far above it.
std::vector<float> make_scores(bool peaked) {
    std::mt19937 random(11);
    std::normal_distribution<float> spread(0.0f, 2.5f);
    std::vector<float> scores(kVocabulary);
    for (float& score : scores) score = spread(random);
    if (peaked) {
        std::uniform_int_distribution<std::size_t> any(0, kVocabulary - 1);
        for (const float lift : {14.0f, 13.0f, 12.5f, 11.0f, 10.0f}) scores[any(random)] += lift;
    }
    return scores;
}

std::vector<std::uint32_t> make_history() {
    std::mt19937 random(5);
    std::uniform_int_distribution<std::uint32_t> any(0, kVocabulary - 1);
    std::vector<std::uint32_t> tokens(kHistory);
    for (std::uint32_t& id : tokens) id = any(random);
    return tokens;
}

// range(0): temperature in hundredths; range(1): 1 for peaked scores.
void BM_SampleNextToken(benchmark::State& state) {
    const std::vector<float> logits = make_scores(state.range(1) != 0);
    const std::vector<std::uint32_t> tokens = make_history();
    LogitsProcessor processor(app_lib::llm::kSamplingSeed,
                              static_cast<double>(state.range(0)) / 100.0, app_lib::llm::kTopP);
    std::vector<float> scores(logits.size());
    for (auto _ : state) {
        std::copy(logits.begin(), logits.end(), scores.begin());
        benchmark::DoNotOptimize(processor.sample_next_token(scores, tokens));
    }
}

BENCHMARK(BM_SampleNextToken)
    ->ArgNames({"temp_x100", "peaked"})
    ->ArgsProduct({{0, 20, 70}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
