// Storage throughput: writing files with their chunks as the indexing pipeline
// does (one transaction per file), and reading everything back as the search
// start-up does (all chunks, all files). Reports rows per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "support/db_test_database.h"

namespace {

using namespace app_lib;

constexpr int kFiles = 5000;
constexpr int kChunksPerFile = 20;  // 100,000 chunks in all

// Builds the same chunks for a given file number on every run. The prefix makes each text
// distinct, and the 400-character filler shifts by one letter per chunk: file 30, chunk 2 gives 32
// % 26 = 6, so 'g'.
std::vector<db::ChunkRow> chunks_of(int file) {
    std::vector<db::ChunkRow> chunks;
    chunks.reserve(kChunksPerFile);
    for (int i = 0; i < kChunksPerFile; ++i) {
        auto chunk = test::make_chunk(
            i, "file " + std::to_string(file) + " chunk " + std::to_string(i) + " " +
                   std::string(400, static_cast<char>('a' + (file + i) % 26)));
        chunk.token_count = 96;
        // Four chunks to a page: chunks 0 to 3 are on page 1 and chunks 16 to 19 on page 5, which
        // agrees with the page_count in file_row.
        chunk.source_location = "page:" + std::to_string(i / 4 + 1);
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

db::FileRow file_row(int file) {
    // Spreads the files over 50 folders of 100; the file number in the name keeps every path
    // distinct.
    auto row = test::make_file("/home/user/Documents/folder" + std::to_string(file % 50) + "/doc" +
                                   std::to_string(file) + ".pdf",
                               "pdf");
    row.content_hash = std::to_string(file * 7919);
    row.metadata_json = R"({"type":"pdf","page_count":5})";
    // Must equal the number of rows chunks_of returns.
    row.chunk_count = kChunksPerFile;
    return row;
}

// Writes every file; returns false and reports on the first error.
bool write_all(benchmark::State& state, db::Database& db) {
    for (int file = 0; file < kFiles; ++file) {
        auto chunks = chunks_of(file);
        if (auto stored = db.store_file_with_chunks(file_row(file), chunks); !stored) {
            state.SkipWithError(stored.error().message().c_str());
            return false;
        }
    }
    return true;
}

void BM_WriteFilesWithChunks(benchmark::State& state) {
    std::int64_t rows = 0;
    for (auto _ : state) {
        // Setting up the new database stays off the clock; building the rows inside write_all is
        // on it.
        state.PauseTiming();
        test::TestDatabase t;
        state.ResumeTiming();
        if (!write_all(state, *t.db)) return;
        // 5,000 × 21 = 105,000 rows, counted only once every write has succeeded.
        rows += kFiles * (1 + kChunksPerFile);
        state.PauseTiming();
        // Left to t's destructor, this release would happen after ResumeTiming and count as write
        // time.
        t.db.reset();
        state.ResumeTiming();
    }
    state.counters["rows_per_second"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteFilesWithChunks)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadAllChunksAndFiles(benchmark::State& state) {
    test::TestDatabase t;
    // Filled before the loop, so the writes are not timed.
    if (!write_all(state, *t.db)) return;
    std::int64_t rows = 0;
    for (auto _ : state) {
        auto chunks = t.db->list_all_chunks();
        auto files = t.db->list_all_files();
        if (!chunks || !files) {
            state.SkipWithError("read failed");
            return;
        }
        rows += static_cast<std::int64_t>(chunks->size() + files->size());
        benchmark::DoNotOptimize(chunks->data());
    }
    state.counters["rows_per_second"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
// Three passes over one database; the rate divides their 315,000 rows by wall-clock time.
BENCHMARK(BM_ReadAllChunksAndFiles)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
