// Throughput of batch encoding: 10,000 chunk-sized texts (about 512 words each) made from the
// fixture corpus, encoded with tokenizers of the real models' vocabulary sizes, generated from
// the fixtures (tokenizer_vocabularies.h): a 250,002-piece Unigram and a 151,643-token
// byte-level BPE. The files are written to $QS_TOKENIZER_BENCH_FILES (else a temporary folder),
// where tools/tokenizer/bench.mjs times the reference library on them and the same texts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "load_average.h"
#include "support/temp_dir.h"
#include "tokenizer/tokenizer.h"
#include "tokenizer_vocabularies.h"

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

// The folder of the generated tokenizers, written on first use.
const std::filesystem::path& generated_folder() {
    static app_lib::test::TempDir temp;
    static const std::filesystem::path folder = [] {
        const char* kept = std::getenv("QS_TOKENIZER_BENCH_FILES");
        std::filesystem::path path = kept != nullptr ? std::filesystem::path(kept) : temp.path();
        std::filesystem::create_directories(path);
        const std::filesystem::path corpus = kDir + "corpus.txt";
        if (!std::filesystem::exists(path / "unigram_250k.json")) {
            app_lib::bench::write_large_unigram(kDir + "xlmr_unigram.json", corpus,
                                                path / "unigram_250k.json");
        }
        if (!std::filesystem::exists(path / "byte_level_bpe_152k.json")) {
            app_lib::bench::write_large_bpe(kDir + "qwen_bpe.json", corpus,
                                            path / "byte_level_bpe_152k.json");
        }
        return path;
    }();
    return folder;
}

void encode_batch(benchmark::State& state, const char* file) {
    auto tokenizer = Tokenizer::from_file(generated_folder() / file);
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
    state.counters["vocabulary"] = static_cast<double>(tokenizer->vocab_size());
    state.counters["load_avg"] = app_lib::bench::load_average();
}

BENCHMARK_CAPTURE(encode_batch, unigram_250k, "unigram_250k.json")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
BENCHMARK_CAPTURE(encode_batch, byte_level_bpe_152k, "byte_level_bpe_152k.json")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
