// Hybrid search latency at scale, end to end through the search engine as the
// search command calls it for the overlay (60 candidates for 50 wanted): a
// generated corpus of chunks of about 120 words (log-uniform over a
// 50,000-word vocabulary, ten chunks per file) is installed with its keyword
// index, and a text store of one random vector of 384 values per chunk. The
// query is embedded by the text embedder of the default shape (random
// weights, loaded from the model cache as a finished download), so every
// whole search includes the query's embedding (the query cache is emptied
// before each search). Beside the whole search it prints each channel's own
// time (the semantic one includes the embedding; the channels overlap, so
// they need not add up to the whole), then, of the same query right after,
// the embedding alone and the vector scan alone (the semantic channel's
// 2 × depth nearest), and the load average.
//
// The rerank of the first few queries' candidates by the cross-encoder of the
// reranker's shape is timed apart, through the search command's own call
// (rerank_results: passages, pairs cut to 512 tokens, one forward pass, the
// blend), twice: on the candidates as the search returns them (each passage
// the file name and the hit's snippet), and on the same candidates carrying
// whole chunks of the chunker's size (512 words; the whole file where one of
// 30 to 2,000 words is shorter), which the reranker cuts at 512 tokens. Each
// line gives the pairs' tokens after the cut (their total and longest) and the
// processor time of every thread, which a shared machine does not stretch.
//
// With --results FILE it also writes every search's hits (file, match type and
// score in full precision), so that two builds can be shown to answer alike.
//
// Usage: bench_hybrid_search [--rerank N] [--results FILE] [chunk counts...]
//        (default 100000 1000000, N = 2)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "hub/cache_layout.h"
#include "indexer/chunker.h"
#include "load_average.h"
#include "register_ceilings.h"
#include "search/rerank_blend.h"
#include "search/search_engine.h"
#include "search/vector_search.h"
#include "semantic/reranker/reranker.h"
#include "support/db_test_database.h"
#include "support/temp_dir.h"
#include "support/test_model.h"

namespace app_lib::search {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kDimension = 384;
constexpr std::size_t kVocabulary = 50000;
constexpr std::size_t kChunksPerFile = 10;
constexpr std::size_t kCandidates = 60;  // the search command's count for the overlay's 50

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Writes a model of `spec` as the cached snapshot of `repo_id` at "main".
void place_in_cache(const std::filesystem::path& models_dir, std::string_view repo_id,
                    test::TestModelSpec spec) {
    const std::string commit(40, 'e');
    std::string folder = "models--" + std::string(repo_id);
    for (std::size_t slash; (slash = folder.find('/')) != std::string::npos;) {
        folder.replace(slash, 1, "--");
    }
    spec.tokenizer_json =
        std::filesystem::path(QS_FIXTURES_DIR) / "tokenizer" / "xlmr_unigram.json";
    auto written = test::write_test_model(models_dir / folder / "snapshots" / commit, spec);
    if (!written) throw std::runtime_error(written.error().message());
    if (auto ref = hub::RepoCache(models_dir, repo_id).write_ref("main", commit); !ref) {
        throw std::runtime_error(ref.error().message());
    }
}

// The text embedder of the default shape; the vocabulary is cut to 8,192
// rows, which changes no product, only the size of the file written.
std::shared_ptr<semantic::TextEmbedder> default_shape_embedder(
    const std::filesystem::path& models) {
    place_in_cache(models, semantic::embedder::kDefaultModelRepo,
                   test::default_embedder_shape(8'192));
    auto loaded = semantic::embedder::load_default_embedder(models, true);
    if (!loaded) throw std::runtime_error(loaded.error().message());
    return semantic::loaded_text_embedder(
        semantic::embedder::make_embedder_handle(std::move(*loaded)));
}

struct Percentile {
    double p50 = 0, p99 = 0;
};

Percentile percentiles(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[values.size() * 99 / 100]};
}

std::string word(std::size_t rank) {
    static constexpr const char* kSyllables[] = {"ka", "lo", "mi", "ne", "pu", "ra", "si",
                                                 "to", "ve", "zu", "ba", "de", "fi", "go"};
    std::size_t value = (rank * 7919 + 13) % kVocabulary;
    std::string out;
    do {
        out += kSyllables[value % 14];
        value /= 14;
    } while (value > 0);
    return out;
}

std::size_t log_uniform_rank(std::mt19937_64& rng) {
    const double u = std::uniform_real_distribution<double>(0, 1)(rng);
    return std::min<std::size_t>(static_cast<std::size_t>(std::exp(u * std::log(kVocabulary))) - 1,
                                 kVocabulary - 1);
}

// The reranker of the published shape, loaded from the model cache.
semantic::reranker::RerankerState loaded_reranker(const std::filesystem::path& models) {
    place_in_cache(models, semantic::reranker::kRerankerRepo, test::reranker_shape(8'192));
    auto state = semantic::reranker::new_reranker_state(models, true, "balanced");
    if (auto loaded = semantic::reranker::ensure_reranker_loaded(state); !loaded) {
        throw std::runtime_error(loaded.error().message());
    }
    return state;
}

// The candidates with whole chunks of the chunker's size in place of their
// snippets: each the first window of a file of 30 to 2,000 words
// (log-uniform), the whole file where that is shorter.
std::vector<SearchResult> with_whole_chunks(std::vector<SearchResult> hits, std::mt19937_64& rng) {
    for (SearchResult& hit : hits) {
        const double u = std::uniform_real_distribution<double>(0, 1)(rng);
        const auto words = static_cast<std::size_t>(30 * std::exp(u * std::log(2000.0 / 30)));
        hit.chunk_text.clear();
        for (std::size_t w = 0; w < std::min(words, indexer::kChunkWords); ++w) {
            if (w) hit.chunk_text += ' ';
            hit.chunk_text += word(log_uniform_rank(rng));
        }
    }
    return hits;
}

// The pairs' tokens after the reranker's cut: their total and the longest.
std::pair<std::size_t, std::size_t> pair_tokens(const semantic::reranker::RerankerState& reranker,
                                                std::string_view query,
                                                const std::vector<SearchResult>& hits) {
    auto slot = reranker.model->lock();
    std::size_t total = 0, longest = 0;
    for (const std::string& passage : rerank_passages(hits)) {
        auto pair = (*slot)->tokenizer.encode_pair(query, passage, true);
        if (!pair) std::abort();
        total += pair->ids.size();
        longest = std::max(longest, pair->ids.size());
    }
    return {total, longest};
}

// One rerank through the search command's call, timed.
void time_rerank(const semantic::reranker::RerankerState& reranker, std::string_view query,
                 const std::vector<SearchResult>& hits, const char* passages) {
    const auto [total, longest] = pair_tokens(reranker, query, hits);
    const auto start = Clock::now();
    const double cpu_start = bench::process_seconds();
    const auto reranked = rerank_results(reranker, query, hits);
    const double cpu = bench::process_seconds() - cpu_start;
    const double elapsed = ms(Clock::now() - start);
    if (reranked.size() != hits.size()) std::abort();
    std::printf(
        "  rerank of %zu candidates (%s): %.0f ms (%.1f CPU-s), %zu tokens, longest %zu  "
        "(load %.1f)\n",
        hits.size(), passages, elapsed, cpu, total, longest, bench::load_average());
}

void run(std::size_t chunk_count, std::size_t reranked_queries, std::FILE* results_out) {
    test::TestDatabase database;
    auto chunks = std::make_shared<std::vector<db::ChunkRow>>(chunk_count);
    auto files = std::make_shared<std::vector<db::FileRow>>();
    std::mt19937_64 rng(42);
    semantic::vector_store::VectorStore store(kDimension);
    std::vector<float> vector(kDimension);
    std::normal_distribution<float> normal;
    for (std::size_t i = 0; i < chunk_count; ++i) {
        const auto file_id = static_cast<std::int64_t>(i / kChunksPerFile + 1);
        if (i % kChunksPerFile == 0) {
            db::FileRow file = test::make_file("/corpus/" + word(i % kVocabulary) + "_" +
                                               std::to_string(file_id) + ".txt");
            file.id = file_id;
            files->push_back(std::move(file));
        }
        db::ChunkRow& chunk = (*chunks)[i];
        chunk.id = static_cast<std::int64_t>(i + 1);
        chunk.file_id = file_id;
        chunk.chunk_index = static_cast<std::int64_t>(i % kChunksPerFile);
        for (std::size_t w = 0; w < 120; ++w) {
            if (w) chunk.text += ' ';
            chunk.text += word(log_uniform_rank(rng));
        }
        for (float& x : vector) x = normal(rng);
        store.add({chunk.id, file_id, vector});
    }
    auto text_store = std::make_shared<semantic::SharedVectorStore>(std::move(store));
    auto image_store =
        std::make_shared<semantic::SharedVectorStore>(semantic::vector_store::VectorStore(512));
    SearchEngine engine(database.db, text_store, image_store);
    test::TempDir models;
    const auto embedder = default_shape_embedder(models.path());
    engine.reset_query_embedder(embedder);

    // Stored in order into a new database, the rows get the ids the vectors carry.
    for (const db::FileRow& file : *files) {
        const auto first = static_cast<std::size_t>(file.id - 1) * kChunksPerFile;
        const std::span<const db::ChunkRow> of_file(
            chunks->data() + first, std::min(kChunksPerFile, chunks->size() - first));
        auto stored = database.db->store_file_with_chunks(file, of_file);
        if (!stored || stored->file_id != file.id ||
            stored->chunk_ids.front() != of_file.front().id)
            std::abort();
    }
    const auto fill_start = Clock::now();
    if (!engine.refresh_search_cache()) std::abort();
    const double fill_s = std::chrono::duration<double>(Clock::now() - fill_start).count();

    // Whole searches, then each channel's own time, the embedding and the
    // vector scan alone (of the same query, right after), and the rerank apart.
    std::vector<double> stages[6];
    std::vector<std::pair<std::string, std::vector<SearchResult>>> reranked;
    std::size_t hits = 0;
    for (std::size_t q = 0; q < 200; ++q) {
        std::string query;
        for (std::size_t w = 0; w <= q % 3; ++w) {
            if (w) query += ' ';
            query += word(log_uniform_rank(rng));
        }
        engine.reset_query_embedder(embedder);  // empties the query cache: every query is embedded
        SearchTimings timings;
        const auto start = Clock::now();
        auto results = engine.search(query, {}, kCandidates, &timings);
        stages[0].push_back(ms(Clock::now() - start));
        stages[1].push_back(ms(timings.keyword));
        stages[2].push_back(ms(timings.file_name));
        stages[3].push_back(ms(timings.semantic));
        if (!results) std::abort();
        hits += results->size();
        if (results_out) {
            std::fprintf(results_out, "%zu chunks, query %s\n", chunk_count, query.c_str());
            for (const SearchResult& hit : *results)
                std::fprintf(results_out, "  %lld %s %.17g\n", static_cast<long long>(hit.file_id),
                             std::string(search::to_string(hit.match_type)).c_str(), hit.score);
        }
        const auto embed_start = Clock::now();
        const std::string texts[] = {query};
        auto embedded = embedder->embed_texts(texts, kDimension);
        if (!embedded || embedded->empty() || !embedded->front()) std::abort();
        stages[4].push_back(ms(Clock::now() - embed_start));
        const auto scan_start = Clock::now();
        const std::size_t nearest = text_store->read([&](const auto& vectors) {
            return search_vectors_in_files(vectors, *embedded->front(), 6 * kCandidates, nullptr)
                .size();
        });
        stages[5].push_back(ms(Clock::now() - scan_start));
        if (nearest == 0) std::abort();
        if (reranked.size() < reranked_queries && results->size() >= 2) {
            reranked.emplace_back(query, std::move(*results));
        }
    }
    std::printf("%9zu chunks  fill %.2f s  %.1f hits per search  (load average %.1f)\n",
                chunk_count, fill_s, static_cast<double>(hits) / 200.0, bench::load_average());
    const char* names[] = {"hybrid", "keyword", "file name", "semantic", "embedding", "scan"};
    for (std::size_t s = 0; s < 6; ++s) {
        const Percentile p = percentiles(stages[s]);
        std::printf("  %-10s p50 %7.1f ms  p99 %7.1f ms\n", names[s], p.p50, p.p99);
    }
    std::fflush(stdout);
    if (reranked.empty()) return;
    const auto reranker = loaded_reranker(models.path());
    std::mt19937_64 chunk_rng(7);
    for (const auto& [query, candidates] : reranked) {
        time_rerank(reranker, query, candidates, "snippets");
        time_rerank(reranker, query, with_whole_chunks(candidates, chunk_rng), "whole chunks");
        std::fflush(stdout);
    }
}

}  // namespace
}  // namespace app_lib::search

int main(int argc, char** argv) {
    std::vector<std::size_t> counts;
    std::size_t reranked = 2;
    std::FILE* results = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--rerank" && i + 1 < argc) {
            reranked = std::strtoull(argv[++i], nullptr, 10);
        } else if (std::string_view(argv[i]) == "--results" && i + 1 < argc) {
            results = std::fopen(argv[++i], "w");
            if (!results) {
                std::perror(argv[i]);
                return 1;
            }
        } else {
            counts.push_back(std::strtoull(argv[i], nullptr, 10));
        }
    }
    if (counts.empty()) counts = {100000, 1000000};
    for (std::size_t count : counts) app_lib::search::run(count, reranked, results);
    if (results) std::fclose(results);
}
