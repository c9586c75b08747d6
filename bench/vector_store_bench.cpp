// Vector search against the floor of one OpenBLAS sgemv over the same matrix,
// and the save and load of a large encrypted vector file.
#include <benchmark/benchmark.h>

#include <cblas.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "indexer/vector_store/similarity_search.h"
#include "indexer/vector_store/vector_file.h"
#include "lib/log.h"
#include "support/temp_dir.h"

namespace {

using app_lib::indexer::vector_store::VectorStore;
namespace vs = app_lib::indexer::vector_store;

constexpr std::size_t kDimension = 384;
constexpr std::size_t kTopK = 60;

// One store per size, built once and shared by every benchmark of that size.
const VectorStore& store_of_size(std::size_t count) {
    static std::map<std::size_t, std::unique_ptr<VectorStore>> stores;
    auto& slot = stores[count];
    if (!slot) {
        slot = std::make_unique<VectorStore>(kDimension);
        slot->reserve(count);
        std::mt19937 rng(42);
        std::normal_distribution<float> normal;
        std::vector<float> embedding(kDimension);
        for (std::size_t i = 0; i < count; ++i) {
            for (auto& x : embedding) x = normal(rng);
            slot->add({static_cast<std::int64_t>(i), static_cast<std::int64_t>(i / 8), embedding});
        }
    }
    return *slot;
}

std::vector<float> query_vector() {
    std::mt19937 rng(7);
    std::normal_distribution<float> normal;
    std::vector<float> query(kDimension);
    for (auto& x : query) x = normal(rng);
    return query;
}

void set_matrix_counters(benchmark::State& state, std::size_t rows) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rows * kDimension * 4));
}

void BM_Search(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(0));
    const VectorStore& store = store_of_size(rows);
    const auto query = query_vector();
    for (auto _ : state) {
        auto hits = vs::search_similar_vectors(store, query, kTopK, std::nullopt);
        benchmark::DoNotOptimize(hits.data());
    }
    set_matrix_counters(state, rows);
}

// The floor: one matrix-vector product over the same rows, no selection.
void BM_SgemvFloor(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(0));
    const VectorStore& store = store_of_size(rows);
    const auto query = query_vector();
    std::vector<float> scores(rows);
    for (auto _ : state) {
        cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(rows), kDimension, 1.0f,
                    store.values(), kDimension, query.data(), 1, 0.0f, scores.data(), 1);
        benchmark::DoNotOptimize(scores.data());
    }
    set_matrix_counters(state, rows);
}

// Search and sgemv alternated within one run, so that both meet the same
// machine load; reports each one's mean time and their ratio (target: 1.5 at most).
void BM_SearchAgainstFloor(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const auto rows = static_cast<std::size_t>(state.range(0));
    const VectorStore& store = store_of_size(rows);
    const auto query = query_vector();
    std::vector<float> scores(rows);
    Clock::duration search_time{}, floor_time{};
    for (auto _ : state) {
        auto start = Clock::now();
        cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(rows), kDimension, 1.0f,
                    store.values(), kDimension, query.data(), 1, 0.0f, scores.data(), 1);
        benchmark::DoNotOptimize(scores.data());
        auto middle = Clock::now();
        auto hits = vs::search_similar_vectors(store, query, kTopK, std::nullopt);
        benchmark::DoNotOptimize(hits.data());
        search_time += Clock::now() - middle;
        floor_time += middle - start;
    }
    const auto ms = [&](Clock::duration total) {
        return std::chrono::duration<double, std::milli>(total).count() /
               static_cast<double>(state.iterations());
    };
    state.counters["search_ms"] = ms(search_time);
    state.counters["sgemv_ms"] = ms(floor_time);
    state.counters["ratio"] = ms(search_time) / ms(floor_time);
}

app_lib::security::IndexKey bench_key() {
    app_lib::security::IndexKey key;
    key.fill(0x5A);
    return key;
}

void BM_Save(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(0));
    const VectorStore& store = store_of_size(rows);
    app_lib::test::TempDir dir;
    const auto path = dir.path() / "vectors.bin";
    for (auto _ : state) {
        if (!vs::save_vector_store(store, path, bench_key())) state.SkipWithError("save failed");
    }
    set_matrix_counters(state, rows);
}

void BM_Load(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(0));
    app_lib::test::TempDir dir;
    const auto path = dir.path() / "vectors.bin";
    if (!vs::save_vector_store(store_of_size(rows), path, bench_key())) {
        state.SkipWithError("save failed");
        return;
    }
    for (auto _ : state) {
        auto loaded = vs::load_vector_store(path, bench_key());
        if (!loaded) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(loaded->size());
    }
    set_matrix_counters(state, rows);
}

BENCHMARK(BM_Search)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SgemvFloor)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SearchAgainstFloor)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Save)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Load)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    app_lib::log::init("warn");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
