// The text embedder and the reranker through their real paths, on models of the
// default shapes with random weights placed in the model cache as a finished
// download: 2,000 chunk texts of 200 words embedded with embed_batch (tokenise,
// slice into the CPU batch of 8, forward, pool, normalise), a short query
// embedded alone, and the rerank of a full search: 60 chunks of the chunker's
// size (512 words) scored against one query, each pair cut to 512 tokens (the
// first call, which grows the working buffers, apart from the best of the
// calls after it), beside the processor's peak: the floor of its
// multiply-adds (rerank_floor.h) and its share of the best call; on a shared
// machine, also its share of the processor time that call took (every thread's).
//
// The words are whole pieces of the test tokenizer, so a chunk is about as
// many tokens as words (the real model's tokenizer gives some more). Rates
// count real tokens, after truncation; the load average is printed beside
// them, since the machine may be shared.
#include <benchmark/benchmark.h>

#include <chrono>
#include <numeric>
#include <random>

#include <omp.h>

#include "hub/cache_layout.h"
#include "load_average.h"
#include "rerank_floor.h"
#include "semantic/embedder/embedder.h"
#include "semantic/embedder/embedding.h"
#include "semantic/reranker/reranker.h"
#include "support/temp_dir.h"
#include "support/test_model.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kCommit(40, 'e');

fs::path tokenizer_fixture() {
    return fs::path(QS_FIXTURES_DIR) / "tokenizer" / "xlmr_unigram.json";
}

// Writes the model as the cached snapshot of `repo_id` at "main".
void place_in_cache(const fs::path& models_dir, std::string_view repo_id,
                    test::TestModelSpec spec) {
    std::string folder = "models--" + std::string(repo_id);
    for (std::size_t slash; (slash = folder.find('/')) != std::string::npos;) {
        folder.replace(slash, 1, "--");
    }
    spec.tokenizer_json = tokenizer_fixture();
    auto written = test::write_test_model(models_dir / folder / "snapshots" / kCommit, spec);
    if (!written) throw std::runtime_error(written.error().message());
    if (auto ref = hub::RepoCache(models_dir, repo_id).write_ref("main", kCommit); !ref) {
        throw std::runtime_error(ref.error().message());
    }
}

std::vector<std::string> chunk_texts(std::size_t count, std::size_t words) {
    const char* vocabulary[] = {"the", "a",  "do", "in", "report", "app", "rev", "it",
                                "se",  "co", "re", "tr", "bo",     "th",  "wh",  "i"};
    std::mt19937 random(11);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(vocabulary) - 1);
    std::vector<std::string> texts(count);
    for (auto& text : texts) {
        for (std::size_t w = 0; w < words; ++w) (text += vocabulary[pick(random)]) += ' ';
    }
    return texts;
}

// The vocabulary is cut to 8,192 rows in both models: that changes no matrix
// product, only the size of the file written for the run.
Result<semantic::embedder::Embedder> cached_default_embedder(const fs::path& models_dir) {
    place_in_cache(models_dir, semantic::embedder::kDefaultModelRepo,
                   test::default_embedder_shape(8'192));
    return semantic::embedder::load_default_embedder(models_dir, true);
}

void BM_EmbedChunks(benchmark::State& state) {
    test::TempDir models_dir;
    auto embedder = cached_default_embedder(models_dir.path());
    if (!embedder) {
        state.SkipWithError(embedder.error().message().c_str());
        return;
    }
    const auto texts = chunk_texts(2'000, 200);
    for (auto _ : state) {
        const auto start = Clock::now();
        auto vectors = semantic::embedder::embed_batch(*embedder, texts);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!vectors.back()) state.SkipWithError(vectors.back().error().message().c_str());
        state.SetIterationTime(seconds);
        state.counters["chunks_per_s"] = static_cast<double>(texts.size()) / seconds;
    }
    state.counters["load_avg"] = bench::load_average();
    state.counters["tokens_per_chunk"] =
        static_cast<double>(embedder->tokenizer.encode(texts[0], true)->size());
}

void BM_EmbedQuery(benchmark::State& state) {
    test::TempDir models_dir;
    auto embedder = cached_default_embedder(models_dir.path());
    if (!embedder) {
        state.SkipWithError(embedder.error().message().c_str());
        return;
    }
    const std::string query = chunk_texts(1, state.range(0)).front();
    (void)semantic::embedder::embed_text(*embedder, query);  // warm-up
    double best = 1e30;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto vector = semantic::embedder::embed_text(*embedder, query);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!vector) state.SkipWithError(vector.error().message().c_str());
        state.SetIterationTime(seconds);
        best = std::min(best, seconds);
    }
    state.counters["tokens"] =
        static_cast<double>(embedder->tokenizer.encode(query, true)->ids.size());
    state.counters["best_ms"] = best * 1e3;
    state.counters["load_avg"] = bench::load_average();
}

void BM_RerankPassages(benchmark::State& state) {
    test::TempDir models_dir;
    const test::TestModelSpec shape = test::reranker_shape(8'192);
    place_in_cache(models_dir.path(), semantic::reranker::kRerankerRepo, shape);
    auto model = semantic::reranker::load_reranker_model(models_dir.path(), true);
    if (!model) {
        state.SkipWithError(model.error().message().c_str());
        return;
    }
    const auto passages = chunk_texts(60, 512);
    const std::string query = "the app report in the rev";
    std::vector<std::size_t> lengths;
    for (const auto& passage : passages) {
        lengths.push_back(model->tokenizer.encode_pair(query, passage, true)->ids.size());
    }
    const std::size_t tokens = std::accumulate(lengths.begin(), lengths.end(), std::size_t{0});
    // The first call grows the model's working buffers; the searches after it
    // find them grown, as a user's second search does.
    const auto first_start = Clock::now();
    if (!semantic::reranker::score_reranker_pairs(*model, query, passages)) {
        state.SkipWithError("rerank failed");
        return;
    }
    state.counters["first_s"] = std::chrono::duration<double>(Clock::now() - first_start).count();
    double best = 1e30, best_cpu = 1e30;
    for (auto _ : state) {
        const auto start = Clock::now();
        const double cpu_start = bench::process_seconds();
        auto scores = semantic::reranker::score_reranker_pairs(*model, query, passages);
        best_cpu = std::min(best_cpu, bench::process_seconds() - cpu_start);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        best = std::min(best, seconds);
        if (!scores) state.SkipWithError(scores.error().message().c_str());
    }
    state.counters["best_s"] = best;
    state.counters["cpu_s"] = best_cpu;
    state.counters["pairs"] = static_cast<double>(passages.size());
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["tokens_per_s"] = static_cast<double>(tokens) / best;
    const auto work = bench::rerank_work(lengths, shape.num_hidden_layers, shape.hidden_size,
                                         shape.intermediate_size);
    const int threads = omp_get_max_threads();
    if (const auto floor = bench::floor_seconds(work, threads)) {
        state.counters["floor_s"] = *floor;
        state.counters["share_of_peak"] = *floor / best;
        state.counters["cpu_share_of_peak"] = *floor * threads / best_cpu;
    }
    state.counters["load_avg"] = bench::load_average();
}

BENCHMARK(BM_EmbedChunks)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_EmbedQuery)
    ->ArgName("words")
    ->Arg(12)
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RerankPassages)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace app_lib

BENCHMARK_MAIN();
