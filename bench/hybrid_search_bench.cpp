// Hybrid search latency at scale: a generated corpus of chunks of about 120
// words (log-uniform over a 50,000-word vocabulary, ten chunks per file) is
// installed in the search engine with its keyword index, and a text store of
// one random unit vector of 384 values per chunk. Queries of one to three
// words run through the whole hybrid search (keyword, file-name and semantic
// channels and fusion, 20 wanted, no reranker); the query vector comes from a
// deterministic stand-in embedder, so the figures leave the text model out.
// Beside the whole search it prints each channel's share and the load average.
//
// Usage: bench_hybrid_search [chunk counts...]   (default 100000 1000000)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "load_average.h"
#include "search/search_engine.h"
#include "support/db_test_database.h"
#include "support/fake_text_embedder.h"

namespace app_lib::search {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kDimension = 384;
constexpr std::size_t kVocabulary = 50000;
constexpr std::size_t kChunksPerFile = 10;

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

void run(std::size_t chunk_count) {
    test::TestDatabase database;
    auto chunks = std::make_shared<std::vector<db::ChunkRow>>(chunk_count);
    auto files = std::make_shared<std::vector<db::FileRow>>();
    std::mt19937_64 rng(42);
    indexer::vector_store::VectorStore store(kDimension);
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
    auto text_store = std::make_shared<indexer::SharedVectorStore>(std::move(store));
    auto image_store = std::make_shared<indexer::SharedVectorStore>(
        indexer::vector_store::VectorStore(512));
    SearchEngine engine(database.db, text_store, image_store);
    engine.reset_query_embedder(std::make_shared<test::FakeTextEmbedder>(kDimension));

    const auto fill_start = Clock::now();
    const std::shared_ptr<const std::vector<db::ChunkRow>> chunk_list = chunks;
    engine.install_search_snapshot(chunk_list, files, engine.cache_generation());
    if (!engine.build_keyword_index(chunk_list, engine.cache_generation())) std::abort();
    const double fill_s = std::chrono::duration<double>(Clock::now() - fill_start).count();

    // Whole searches, then the share of each channel.
    std::vector<double> stages[4];
    for (std::size_t q = 0; q < 200; ++q) {
        std::string query;
        for (std::size_t w = 0; w <= q % 3; ++w) {
            if (w) query += ' ';
            query += word(log_uniform_rank(rng));
        }
        SearchTimings timings;
        const auto start = Clock::now();
        auto results = engine.search(query, {}, 20, &timings);
        const auto ms = [](Clock::duration d) {
            return std::chrono::duration<double, std::milli>(d).count();
        };
        stages[0].push_back(ms(Clock::now() - start));
        stages[1].push_back(ms(timings.keyword));
        stages[2].push_back(ms(timings.file_name));
        stages[3].push_back(ms(timings.semantic));
        if (!results) std::abort();
    }
    std::printf("%9zu chunks  fill %.2f s  (load average %.1f)\n", chunk_count, fill_s,
                bench::load_average());
    const char* names[] = {"hybrid", "keyword", "file name", "semantic"};
    for (std::size_t s = 0; s < 4; ++s) {
        std::sort(stages[s].begin(), stages[s].end());
        std::printf("  %-10s p50 %7.1f ms  p99 %7.1f ms\n", names[s], stages[s][stages[s].size() / 2],
                    stages[s][stages[s].size() * 99 / 100]);
    }
}

}  // namespace
}  // namespace app_lib::search

int main(int argc, char** argv) {
    std::vector<std::size_t> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::strtoull(argv[i], nullptr, 10));
    if (counts.empty()) counts = {100000, 1000000};
    for (std::size_t count : counts) app_lib::search::run(count);
}
