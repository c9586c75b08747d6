// Encoder throughput on the CPU: the default text embedder's BERT shape at
// batches of 8 and 64 texts of 128 and 256 tokens, and the reranker's XLM-R
// classifier on 32 pairs of 256 tokens, all with random weights.
//
// Beside tokens per second, each BERT run prints the ceiling: the rate the
// model's matrix products would reach at the cblas_sgemm speed measured in the
// same run for the same shapes (linear layers as one product each; attention as
// the batch × heads products of each head), and the fraction of it reached; also
// the fraction of the stricter ceiling of the linear layers alone.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <omp.h>

#include <chrono>
#include <memory>
#include <random>

#include "ml/bert.h"
#include "ml/cpu_features.h"
#include "support/temp_dir.h"
#include "support/test_model.h"

namespace app_lib::ml {
namespace {

using Clock = std::chrono::steady_clock;

struct GeneratedModel {
    test::TempDir folder;
    BertConfig config;
    std::unique_ptr<BertEncoder> encoder;
    std::unique_ptr<XlmRobertaClassifier> classifier;
};

std::unique_ptr<GeneratedModel> generate(const test::TestModelSpec& spec) {
    auto model = std::make_unique<GeneratedModel>();
    auto path = test::write_test_model(model->folder.path(), spec);
    if (!path) throw std::runtime_error(path.error().message());
    auto config = read_bert_config(model->folder.path() / "config.json");
    auto weights = ModelWeights::open(*path);
    if (!config || !weights) throw std::runtime_error("generated model does not load");
    model->config = *config;
    if (spec.kind == test::TestModelKind::BertEncoder) {
        model->encoder = std::make_unique<BertEncoder>(*BertEncoder::load(*weights, *config));
    } else {
        model->classifier =
            std::make_unique<XlmRobertaClassifier>(*XlmRobertaClassifier::load(*weights, *config));
    }
    return model;
}

// The default embedder's shape.
const GeneratedModel& embedder_model() {
    static const auto model = generate(test::default_embedder_shape(250'037));
    return *model;
}

// The reranker's shape; the vocabulary is cut to 8,192 rows, which changes no
// product, only the size of the file written for the run.
const GeneratedModel& reranker_model() {
    static const auto model = generate(test::reranker_shape(8'192));
    return *model;
}

struct Batch {
    size_t batch, seq_len;
    std::vector<uint32_t> ids, mask, types;
    EncoderInput input() const { return {batch, seq_len, ids, mask, types}; }
};

Batch random_batch(size_t batch, size_t seq_len, size_t vocabulary) {
    std::mt19937 random(7);
    std::uniform_int_distribution<uint32_t> token(3, static_cast<uint32_t>(vocabulary - 1));
    Batch result{batch, seq_len, std::vector<uint32_t>(batch * seq_len),
                 std::vector<uint32_t>(batch * seq_len, 1),
                 std::vector<uint32_t>(batch * seq_len, 0)};
    for (uint32_t& id : result.ids) id = token(random);
    return result;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best of three timings of `count` products C (m × n) = A (m × k) · Bᵀ.
double sgemm_seconds(size_t m, size_t n, size_t k, size_t count = 1) {
    std::vector<float> a(m * k, 0.5f), b(n * k, 0.25f), c(m * n);
    double best = 1e30;
    for (int repeat = 0; repeat < 3; ++repeat) {
        const auto start = Clock::now();
        for (size_t i = 0; i < count; ++i) {
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(m),
                        static_cast<int>(n), static_cast<int>(k), 1.0f, a.data(),
                        static_cast<int>(k), b.data(), static_cast<int>(k), 0.0f, c.data(),
                        static_cast<int>(n));
        }
        best = std::min(best, seconds_since(start));
    }
    return best;
}

struct Ceiling {
    double linear_seconds;     // the linear layers' products of one forward pass
    double attention_seconds;  // the attention products of one forward pass
};

// Time of one forward pass's matrix products at sgemm speed, with OpenBLAS on
// all cores through its own threads (the library itself keeps OpenBLAS on one
// thread and splits products over its OpenMP team).
Ceiling measure_ceiling(const BertConfig& config, size_t batch, size_t seq_len) {
    const int library_threads = openblas_get_num_threads();
    openblas_set_num_threads(omp_get_max_threads());
    const size_t tokens = batch * seq_len, hidden = config.hidden_size;
    const size_t inner = config.intermediate_size, heads = config.num_attention_heads;
    const double linear = 4 * sgemm_seconds(tokens, hidden, hidden) +
                          sgemm_seconds(tokens, inner, hidden) +
                          sgemm_seconds(tokens, hidden, inner);
    const double attention = sgemm_seconds(seq_len, seq_len, config.head_dim(), batch * heads) +
                             sgemm_seconds(seq_len, config.head_dim(), seq_len, batch * heads);
    openblas_set_num_threads(library_threads);
    return {config.num_hidden_layers * linear, config.num_hidden_layers * attention};
}

void BM_BertEmbedderForward(benchmark::State& state) {
    const GeneratedModel& model = embedder_model();
    const auto batch = random_batch(state.range(0), state.range(1), model.config.vocab_size);
    EncoderWorkspace workspace;
    std::vector<float> hidden;
    if (!model.encoder->forward(batch.input(), workspace, hidden)) {  // warm-up, sizes buffers
        state.SkipWithError("forward pass failed");
        return;
    }
    const Ceiling ceiling = measure_ceiling(model.config, batch.batch, batch.seq_len);
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(model.encoder->forward(batch.input(), workspace, hidden));
        const double elapsed = seconds_since(start);
        state.SetIterationTime(elapsed);
        total += elapsed;
    }
    const double tokens = static_cast<double>(batch.batch * batch.seq_len);
    const double per_pass = total / static_cast<double>(state.iterations());
    state.counters["tokens_per_s"] = tokens / per_pass;
    const double all_products = ceiling.linear_seconds + ceiling.attention_seconds;
    state.counters["ceiling_tokens_per_s"] = tokens / all_products;
    state.counters["fraction_of_ceiling"] = all_products / per_pass;
    // The stricter ceiling counts the linear layers only, as if attention were free.
    state.counters["fraction_of_linear_ceiling"] = ceiling.linear_seconds / per_pass;
    state.SetLabel(std::string(cpu_kernel_family()));
}

void BM_RerankerForward(benchmark::State& state) {
    const GeneratedModel& model = reranker_model();
    const auto batch = random_batch(state.range(0), state.range(1), model.config.vocab_size);
    EncoderWorkspace workspace;
    std::vector<float> logits;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!model.classifier->forward(batch.input(), workspace, logits)) {
            state.SkipWithError("forward pass failed");
            return;
        }
        state.SetIterationTime(seconds_since(start));
    }
    state.counters["pairs"] = static_cast<double>(batch.batch);
}

BENCHMARK(BM_BertEmbedderForward)
    ->ArgNames({"texts", "tokens"})
    ->Args({8, 128})
    ->Args({8, 256})
    ->Args({64, 128})
    ->Args({64, 256})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RerankerForward)
    ->ArgNames({"pairs", "tokens"})
    ->Args({32, 256})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace app_lib::ml

BENCHMARK_MAIN();
