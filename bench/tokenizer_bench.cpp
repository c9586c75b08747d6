// Throughput of batch encoding: 10,000 chunk-sized texts (about 512 words each) made from the
// fixture corpus, encoded with the Unigram and the byte-level BPE fixture tokenizers.
// tools/tokenizer/bench.mjs makes the same texts and times the reference library on them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tokenizer/tokenizer.h"

namespace {

using app_lib::tokenizer::Tokenizer;

const std::string kDir = std::string(QS_FIXTURES_DIR) + "/tokenizer/";

// Texts of `words_per_text` corpus words picked by a 32-bit LCG, a line break every 64 words.
std::vector<std::string> make_texts(size_t count, size_t words_per_text) {
    std::ifstream file(kDir + "corpus.txt");
    std::vector<std::string> words;
    for (std::string word; file >> word;) words.push_back(word);
    uint32_t state = 12345;
    std::vector<std::string> texts(count);
    for (auto& text : texts) {
        for (size_t w = 0; w < words_per_text; ++w) {
            state = state * 1664525u + 1013904223u;
            if (w > 0) text += (w % 64 == 0) ? "\n" : " ";
            text += words[(state >> 8) % words.size()];
        }
    }
    return texts;
}

const std::vector<std::string>& texts() {
    static const std::vector<std::string> instance = make_texts(10'000, 512);
    return instance;
}

void encode_batch(benchmark::State& state, const char* fixture) {
    auto tokenizer = Tokenizer::from_file(kDir + fixture);
    if (!tokenizer) {
        state.SkipWithError(tokenizer.error().message().c_str());
        return;
    }
    size_t bytes = 0;
    for (const auto& text : texts()) bytes += text.size();
    for (auto _ : state) {
        auto encodings = tokenizer->encode_batch(texts(), true);
        if (!encodings) {
            state.SkipWithError(encodings.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(encodings->data());
    }
    state.counters["MB/s"] = benchmark::Counter(
        static_cast<double>(bytes) * static_cast<double>(state.iterations()) / 1e6,
        benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(encode_batch, unigram, "xlmr_unigram.json")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
BENCHMARK_CAPTURE(encode_batch, byte_level_bpe, "qwen_bpe.json")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
