// Vector search against the floor of one OpenBLAS sgemv over the same matrix,
// the save of a large encrypted vector file, the folder run's periodic save
// against a whole rewrite, and the load against the floor of reading the file
// and decrypting it once.
#include <benchmark/benchmark.h>

#include <cblas.h>

#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "lib/log.h"
#include "load_average.h"
#include "platform/file_io.h"
#include "platform/large_memory.h"
#include "security/blob_crypto.h"
#include "semantic/shared_vector_store.h"
#include "semantic/vector_store/similarity_search.h"
#include "semantic/vector_store/vector_file.h"
#include "support/temp_dir.h"

namespace {

using app_lib::semantic::vector_store::VectorStore;
namespace vs = app_lib::semantic::vector_store;

constexpr std::size_t kDimension = 384;
constexpr std::size_t kTopK = 60;

// One store per size, built once and shared by every benchmark of that size.
const VectorStore& store_of_size(std::size_t count) {
    static std::map<std::size_t, std::unique_ptr<VectorStore>> stores;
    auto& slot = stores[count];
    if (!slot) {
        slot = std::make_unique<VectorStore>(kDimension);
        slot->reserve(count, count * kDimension);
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

using Clock = std::chrono::steady_clock;

// The mean time per iteration of a measured step and of its floor, and their ratio.
void set_ratio_counters(benchmark::State& state, const char* measured_name,
                        Clock::duration measured, const char* floor_name, Clock::duration floor) {
    const auto ms = [&](Clock::duration total) {
        return std::chrono::duration<double, std::milli>(total).count() /
               static_cast<double>(state.iterations());
    };
    state.counters[measured_name] = ms(measured);
    state.counters[floor_name] = ms(floor);
    state.counters["ratio"] = ms(measured) / ms(floor);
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
    set_ratio_counters(state, "search_ms", search_time, "sgemv_ms", floor_time);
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

// The process's resident memory now and at its peak since the last reset, in bytes.
struct ResidentMemory {
    std::uint64_t now = 0, peak = 0;
};

ResidentMemory resident_memory() {
    std::ifstream status("/proc/self/status");
    ResidentMemory memory;
    std::string line;
    while (std::getline(status, line)) {
        std::uint64_t kib = 0;
        if (std::sscanf(line.c_str(), "VmRSS: %" SCNu64, &kib) == 1) memory.now = kib * 1024;
        if (std::sscanf(line.c_str(), "VmHWM: %" SCNu64, &kib) == 1) memory.peak = kib * 1024;
    }
    return memory;
}

// Makes the peak start again from the current resident memory.
void reset_peak_resident_memory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The floor of a load: read the file in pieces and run one AES-GCM pass over it.
bool read_and_decrypt(const std::filesystem::path& path, std::vector<std::uint8_t>& buffer) {
    namespace security = app_lib::security;
    auto file = app_lib::platform::SequentialFile::open(path);
    if (!file) return false;
    std::array<std::uint8_t, 5> magic;
    std::array<std::uint8_t, security::kBlobNonceSize> nonce;
    std::array<std::uint8_t, security::kBlobTagSize> tag;
    if (!file->read(magic) || !file->read(nonce) ||
        !file->read_at(file->size() - tag.size(), tag)) {
        return false;
    }
    auto opener = security::BlobOpener::start(bench_key(), nonce, tag);
    if (!opener) return false;
    std::uint64_t left = file->size() - magic.size() - security::kBlobOverhead;
    while (left > 0) {
        auto piece = std::span(buffer).first(std::min<std::uint64_t>(buffer.size(), left));
        if (!file->read(piece) || !opener->open_in_place(piece)) return false;
        left -= piece.size();
    }
    return static_cast<bool>(opener->finish());
}

// The load and its floor alternated within one run, so that both meet the same
// machine load; reports each one's mean time, their ratio (target: 2 at most),
// and the load's resident-memory peak beside the store's own size in memory
// (target: about the same), with the load average.
void BM_LoadAgainstReadAndDecrypt(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(0));
    app_lib::test::TempDir dir;
    const auto path = dir.path() / "vectors.bin";
    if (!vs::save_vector_store(store_of_size(rows), path, bench_key())) {
        state.SkipWithError("save failed");
        return;
    }
    std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
    Clock::duration load_time{}, floor_time{};
    std::uint64_t peak_growth = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        if (!read_and_decrypt(path, buffer)) {
            state.SkipWithError("read and decrypt failed");
            break;
        }
        auto middle = Clock::now();
        reset_peak_resident_memory();
        const ResidentMemory before = resident_memory();
        {
            auto loaded = vs::load_vector_store(path, bench_key());
            load_time += Clock::now() - middle;
            floor_time += middle - start;
            if (!loaded) {
                state.SkipWithError("load failed");
                break;
            }
            benchmark::DoNotOptimize(loaded->size());
        }
        peak_growth = std::max(peak_growth, resident_memory().peak - before.now);
    }
    set_ratio_counters(state, "load_ms", load_time, "read_decrypt_ms", floor_time);
    state.counters["peak_rss_mb"] = static_cast<double>(peak_growth) / 1048576.0;
    state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(path)) / 1048576.0;
    // What the loaded store holds: values, their 8-bit copy and per entry its
    // ids, offset, norm, scale and bound.
    const double store_bytes = static_cast<double>(rows) * (kDimension * 5 + 8 * 3 + 4 * 3);
    state.counters["store_mb"] = store_bytes / 1048576.0;
    state.counters["load_average"] = app_lib::bench::load_average();
}

// The folder run's periodic save at scale: a store of `rows` vectors saved
// once, then per iteration a batch of 1,000 new vectors (a hundred files of
// ten chunks) and a save, which appends them to the file's journal; beside
// it, alternated, the whole rewrite that every save used to be.
void BM_PeriodicSaveAgainstRewrite(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(0));
    app_lib::test::TempDir dir;
    const auto path = dir.path() / "vectors.bin";
    app_lib::semantic::SharedVectorStore shared{store_of_size(rows)};
    if (!shared.save(path, bench_key())) {
        state.SkipWithError("save failed");
        return;
    }
    std::mt19937 rng(9);
    std::normal_distribution<float> normal;
    std::vector<float> embedding(kDimension);
    auto next_id = static_cast<std::int64_t>(rows);
    Clock::duration save_time{}, rewrite_time{};
    for (auto _ : state) {
        shared.write([&](VectorStore& store) {
            for (int i = 0; i < 1000; ++i, ++next_id) {
                for (auto& x : embedding) x = normal(rng);
                store.add({next_id, next_id / 10, embedding});
            }
        });
        auto start = Clock::now();
        if (!shared.save(path, bench_key())) state.SkipWithError("save failed");
        auto middle = Clock::now();
        const bool rewritten = shared.read([&](const VectorStore& store) {
            return static_cast<bool>(
                vs::save_vector_store(store, dir.path() / "rewritten.bin", bench_key()));
        });
        if (!rewritten) state.SkipWithError("rewrite failed");
        save_time += middle - start;
        rewrite_time += Clock::now() - middle;
    }
    set_ratio_counters(state, "save_ms", save_time, "rewrite_ms", rewrite_time);
    state.counters["load_average"] = app_lib::bench::load_average();
}

// What a load cannot go below besides its floor: the first write of fresh
// memory the size of the store's matrix (page faults; costly in some virtual
// machines, where every page that is new to the process is new to the host too).
void BM_FirstWriteOfFreshMemory(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0)) * kDimension * sizeof(float);
    for (auto _ : state) {
        void* memory = app_lib::platform::allocate_large(bytes);
        std::memset(memory, 1, bytes);
        benchmark::DoNotOptimize(memory);
        app_lib::platform::release_large(memory, bytes);
    }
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
BENCHMARK(BM_FirstWriteOfFreshMemory)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_PeriodicSaveAgainstRewrite)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_LoadAgainstReadAndDecrypt)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    app_lib::log::init("warn");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
