// Vector search against the floor of one OpenBLAS sgemv over the same matrix,
// the save of a large encrypted vector file, the folder run's and the
// watcher's saves against a whole rewrite, and the load against the floor of reading the file
// and decrypting it once.
#include <benchmark/benchmark.h>

#include <cblas.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <span>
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

// A store of `count` random vectors, eight to a file.
VectorStore random_store(std::size_t count) {
    VectorStore store(kDimension);
    store.reserve(count, count * kDimension);
    std::mt19937 rng(42);
    std::normal_distribution<float> normal;
    std::vector<float> embedding(kDimension);
    for (std::size_t i = 0; i < count; ++i) {
        for (auto& x : embedding) x = normal(rng);
        store.add({static_cast<std::int64_t>(i), static_cast<std::int64_t>(i / 8), embedding});
    }
    return store;
}

// One store per size, built once and shared by every benchmark of that size.
const VectorStore& store_of_size(std::size_t count) {
    static std::map<std::size_t, std::unique_ptr<VectorStore>> stores;
    auto& slot = stores[count];
    if (!slot) slot = std::make_unique<VectorStore>(random_store(count));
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

double mean_ms(const benchmark::State& state, Clock::duration total) {
    return std::chrono::duration<double, std::milli>(total).count() /
           static_cast<double>(state.iterations());
}

// The mean time per iteration of a measured step and of its floor, and their ratio.
void set_ratio_counters(benchmark::State& state, const char* measured_name,
                        Clock::duration measured, const char* floor_name, Clock::duration floor) {
    state.counters[measured_name] = mean_ms(state, measured);
    state.counters[floor_name] = mean_ms(state, floor);
    state.counters["ratio"] = mean_ms(state, measured) / mean_ms(state, floor);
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

// A save at scale after a batch of changes: per iteration the vectors of
// range(1) / 8 files of the store go (none for the folder run, whose files
// are new; 1,000 for a watcher batch that re-indexes changed files) and 1,000
// new vectors come (a hundred files of ten chunks), then a save, which appends
// the changes to the file's journal (save_ms; changes_ms of it under the
// store's lock). Beside it, alternated, what such a save used to be: a copy of
// the store under its lock (snapshot_ms) and the whole rewrite from the copy
// (rewrite_ms). remove_ms is the removal from memory, under the lock in either
// case; reload_ms a load of the file and the journal the iterations left.
void BM_SaveAgainstRewrite(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(0));
    const auto files_removed = static_cast<std::size_t>(state.range(1)) / 8;
    app_lib::test::TempDir dir;
    const auto path = dir.path() / "vectors.bin";
    app_lib::semantic::SharedVectorStore shared{random_store(rows), path, bench_key()};
    if (!shared.save()) {
        state.SkipWithError("save failed");
        return;
    }
    std::mt19937 rng(9);
    std::vector<std::int64_t> files(rows / 8);
    std::iota(files.begin(), files.end(), 0);
    std::ranges::shuffle(files, rng);
    auto next_file = static_cast<std::int64_t>(files.size());
    auto next_chunk = static_cast<std::int64_t>(rows);
    std::normal_distribution<float> normal;
    std::vector<float> embedding(kDimension);
    std::span<const std::int64_t> unremoved(files);
    Clock::duration remove_time{}, changes_time{}, save_time{}, snapshot_time{}, rewrite_time{};
    for (auto _ : state) {
        const auto batch = unremoved.first(std::min(files_removed, unremoved.size()));
        unremoved = unremoved.subspan(batch.size());
        const auto removing = Clock::now();
        shared.remove_files(batch);
        remove_time += Clock::now() - removing;
        shared.write([&](VectorStore& store) {
            for (int i = 0; i < 1000; ++i, ++next_chunk) {
                for (auto& x : embedding) x = normal(rng);
                store.add({next_chunk, next_file + i / 10, embedding});
            }
        });
        next_file += 100;

        const auto collecting = Clock::now();
        shared.read([](const VectorStore& store) {
            benchmark::DoNotOptimize(vs::collect_changes(store).plaintext.data());
        });
        const auto saving = Clock::now();
        if (!shared.save()) state.SkipWithError("save failed");
        const auto copying = Clock::now();
        Clock::time_point rewriting;
        const bool rewritten = shared.read([&](const VectorStore& store) {
            const VectorStore snapshot(store);
            rewriting = Clock::now();
            return static_cast<bool>(
                vs::save_vector_store(snapshot, dir.path() / "rewritten.bin", bench_key()));
        });
        if (!rewritten) state.SkipWithError("rewrite failed");
        changes_time += saving - collecting;
        save_time += copying - saving;
        snapshot_time += rewriting - copying;
        rewrite_time += Clock::now() - rewriting;
    }
    std::filesystem::remove(dir.path() / "rewritten.bin");
    const auto reloading = Clock::now();
    const auto reloaded = vs::load_vector_store(path, bench_key());
    const auto reload_time = Clock::now() - reloading;
    const auto expected = shared.read([](const VectorStore& store) { return store.size(); });
    if (!reloaded || reloaded->size() != expected) state.SkipWithError("reload failed");

    set_ratio_counters(state, "save_ms", save_time, "rewrite_ms", rewrite_time);
    state.counters["changes_ms"] = mean_ms(state, changes_time);
    state.counters["snapshot_ms"] = mean_ms(state, snapshot_time);
    state.counters["remove_ms"] = mean_ms(state, remove_time);
    state.counters["reload_ms"] = std::chrono::duration<double, std::milli>(reload_time).count();
    std::error_code missing;
    state.counters["journal_mb"] =
        static_cast<double>(std::filesystem::file_size(vs::journal_path(path), missing)) /
        1048576.0;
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
BENCHMARK(BM_SaveAgainstRewrite)
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 1'000})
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
