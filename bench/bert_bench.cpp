// Encoder speed on the CPU with random weights: the default text embedder's BERT
// shape on a search query of 16 and of 32 tokens and on the indexing
// pipeline's own batch (8 texts, the CPU batch size, of 128 tokens, where the
// model's tokenizer cuts a chunk), and the reranker's XLM-R classifier on the
// 60 pairs of a full search (chunks of 512 words, cut to 512 tokens per pair),
// on 60 pairs of 200 to 300 tokens and on 60 short pairs of 50 to 90 tokens.
//
// Each run reports the best pass (real tokens per second, padding not counted,
// and its milliseconds), the spread of the passes, and the one-minute load
// average, since the machine may be shared. The encoders run as the program
// runs them (8-bit products); the reranker's float form runs beside it for the
// distance of its scores and is timed once (float_ms, float_over_best), and the
// reranker's passes are set beside the processor's peak: the floor of their
// multiply-adds (rerank_floor.h) and its share of the best pass. The
// same shapes run in ONNX Runtime through tools/ml/onnx_reference/compare.mjs,
// which runs this program and prints both side by side, alternating; it sets
// QS_ENCODER_BENCH_MODELS to a folder where the generated models are kept, so
// both load the same weights.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <optional>
#include <random>

#include <omp.h>

#include "load_average.h"
#include "ml/bert.h"
#include "ml/cpu_features.h"
#include "rerank_floor.h"
#include "support/temp_dir.h"
#include "support/test_model.h"

namespace app_lib::ml {
namespace {

using Clock = std::chrono::steady_clock;

struct GeneratedModel {
    std::optional<test::TempDir> temp;
    BertConfig config;
    std::unique_ptr<BertEncoder> encoder;
    std::unique_ptr<XlmRobertaClassifier> classifier, float_classifier;
};

// The model in $QS_ENCODER_BENCH_MODELS/<name>, written there on the first run,
// else in a temporary folder.
std::unique_ptr<GeneratedModel> generate(const std::string& name, const test::TestModelSpec& spec) {
    auto model = std::make_unique<GeneratedModel>();
    std::filesystem::path folder;
    if (const char* kept = std::getenv("QS_ENCODER_BENCH_MODELS")) {
        folder = std::filesystem::path(kept) / name;
    } else {
        folder = model->temp.emplace().path();
    }
    const auto weights_path = folder / "model.safetensors";
    if (!std::filesystem::exists(weights_path)) {
        auto written = test::write_test_model(folder, spec);
        if (!written) throw std::runtime_error(written.error().message());
    }
    auto config = read_bert_config(folder / "config.json");
    auto weights = ModelWeights::open(weights_path);
    if (!config || !weights) throw std::runtime_error("generated model does not load");
    model->config = *config;
    if (spec.kind == test::TestModelKind::BertEncoder) {
        model->encoder = std::make_unique<BertEncoder>(*BertEncoder::load(*weights, *config));
    } else {
        model->classifier =
            std::make_unique<XlmRobertaClassifier>(*XlmRobertaClassifier::load(*weights, *config));
        model->float_classifier = std::make_unique<XlmRobertaClassifier>(
            *XlmRobertaClassifier::load(*weights, *config, EncoderPrecision::F32));
    }
    return model;
}

const GeneratedModel& embedder_model() {
    static const auto model = generate("embedder", test::default_embedder_shape(250'037));
    return *model;
}

// The vocabulary is cut to 8,192 rows, which changes no product, only the size of
// the file written for the run.
const GeneratedModel& reranker_model() {
    static const auto model = generate("reranker", test::reranker_shape(8'192));
    return *model;
}

struct Batch {
    size_t batch, seq_len, real_tokens;
    std::vector<size_t> lengths;
    std::vector<uint32_t> ids, mask, types;
    EncoderInput input() const { return {batch, seq_len, ids, mask, types}; }
};

// Row i holds `tokens` real tokens, or with a spread, tokens − spread + (37 i mod
// (2 spread + 1)); the rest is padding (compare.mjs forms the same lengths).
Batch random_batch(size_t batch, size_t tokens, size_t spread, const BertConfig& config) {
    std::vector<size_t> lengths(batch, tokens);
    if (spread > 0) {
        for (size_t i = 0; i < batch; ++i)
            lengths[i] = tokens - spread + (37 * i) % (2 * spread + 1);
    }
    const size_t seq_len = *std::max_element(lengths.begin(), lengths.end());
    std::mt19937 random(7);
    std::uniform_int_distribution<uint32_t> token(3, static_cast<uint32_t>(config.vocab_size - 1));
    Batch result{batch,
                 seq_len,
                 std::accumulate(lengths.begin(), lengths.end(), size_t{0}),
                 lengths,
                 std::vector<uint32_t>(batch * seq_len, config.pad_token_id),
                 std::vector<uint32_t>(batch * seq_len, 0),
                 std::vector<uint32_t>(batch * seq_len, 0)};
    for (size_t b = 0; b < batch; ++b) {
        for (size_t t = 0; t < lengths[b]; ++t) {
            result.ids[b * seq_len + t] = token(random);
            result.mask[b * seq_len + t] = 1;
        }
    }
    return result;
}

using bench::load_average;

// Times passes of `run`, reporting the best and the spread.
template <typename Run>
void time_passes(benchmark::State& state, const Batch& batch, Run run) {
    if (!run()) {  // warm-up; sizes the buffers
        state.SkipWithError("forward pass failed");
        return;
    }
    double best = 1e30, worst = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(run());
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(elapsed);
        best = std::min(best, elapsed);
        worst = std::max(worst, elapsed);
    }
    state.counters["tokens_per_s"] = static_cast<double>(batch.real_tokens) / best;
    state.counters["best_ms"] = best * 1e3;
    state.counters["spread_pct"] = 100 * (worst - best) / best;
    state.counters["load_avg"] = load_average();
    state.SetLabel(std::string(cpu_kernel_family()));
}

void BM_EmbedderForward(benchmark::State& state) {
    const GeneratedModel& model = embedder_model();
    const auto batch = random_batch(state.range(0), state.range(1), state.range(2), model.config);
    EncoderWorkspace workspace;
    std::vector<float> hidden;
    time_passes(state, batch, [&] {
        return model.encoder->forward(batch.input(), workspace, hidden).has_value();
    });
}

void BM_RerankerForward(benchmark::State& state) {
    const GeneratedModel& model = reranker_model();
    const auto batch = random_batch(state.range(0), state.range(1), state.range(2), model.config);
    EncoderWorkspace workspace;
    std::vector<float> logits, float_logits;
    time_passes(state, batch, [&] {
        return model.classifier->forward(batch.input(), workspace, logits).has_value();
    });
    // The float model's scores on the same pairs: how far the 8-bit products
    // move them. Timed, it is the rerank in floats (the buffers have grown).
    const auto start = Clock::now();
    if (!model.float_classifier->forward(batch.input(), workspace, float_logits)) {
        state.SkipWithError("float forward pass failed");
        return;
    }
    const double float_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    state.counters["float_ms"] = float_ms;
    state.counters["float_over_best"] = float_ms / state.counters["best_ms"];
    const auto sigmoid = [](float x) { return 1.0 / (1.0 + std::exp(-static_cast<double>(x))); };
    double farthest = 0;
    for (size_t i = 0; i < logits.size(); ++i) {
        farthest = std::max(farthest, std::abs(sigmoid(logits[i]) - sigmoid(float_logits[i])));
    }
    state.counters["max_score_diff"] = farthest;
    const auto work = bench::rerank_work(batch.lengths, model.config.num_hidden_layers,
                                         model.config.hidden_size, model.config.intermediate_size);
    if (const auto floor = bench::floor_seconds(work, omp_get_max_threads())) {
        state.counters["floor_ms"] = *floor * 1e3;
        state.counters["share_of_peak"] = *floor * 1e3 / state.counters["best_ms"];
    }
}

BENCHMARK(BM_EmbedderForward)
    ->ArgNames({"texts", "tokens", "spread"})
    ->Args({1, 16, 0})
    ->Args({1, 32, 0})
    ->Args({8, 128, 0})
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RerankerForward)
    ->ArgNames({"pairs", "tokens", "spread"})
    ->Args({60, 512, 0})
    ->Args({60, 250, 50})
    ->Args({60, 70, 20})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace app_lib::ml

BENCHMARK_MAIN();
