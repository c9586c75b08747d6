// The file watcher on large trees, with the fake embedder:
//
// - 20,000 directories watched at once: the time to set the watches and the
//   memory they take: ours, from the resident set, and the kernel's inotify
//   marks, from the slab statistics when they are readable (-1 otherwise;
//   the kernel documents up to 1,080 bytes per watch on 64-bit systems).
// - 5,000 indexed files touched at once: the time from the first touch until
//   the watcher has stored every change.
//
// Each figure is printed with the 1-minute load average beside it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "index_queue/file_watcher.h"
#include "load_average.h"
#include "support/fake_text_embedder.h"
#include "support/folder_rows.h"
#include "support/recording_app.h"
#include "support/zip_fixture.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kDimension = 384;

using bench::load_average;

double resident_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6));
    }
    return 0;
}

// Bytes of the kernel's inotify marks, or -1 when the slab statistics are closed.
double inotify_mark_bytes() {
    std::ifstream in("/proc/slabinfo");
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("inotify_inode_mark")) continue;
        std::istringstream fields(line);
        std::string name;
        double active = 0, total = 0, size = 0;
        fields >> name >> active >> total >> size;
        return active * size;
    }
    return -1;
}

// The inotify watches this process holds, from the descriptors' fdinfo.
double watch_count() {
    double watches = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fdinfo")) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) watches += line.starts_with("inotify wd:");
    }
    return watches;
}

std::unique_ptr<index_queue::FileWatcher> start_watcher(test::TestApp& app) {
    app.state().pipeline->embedder.set(std::make_shared<test::FakeTextEmbedder>(kDimension));
    auto watcher = app.start_watcher();
    return watcher ? std::move(*watcher) : nullptr;
}

void BM_WatchTwentyThousandDirectories(benchmark::State& state) {
    test::TempDir tree;
    for (int top = 0; top < 100; ++top) {
        for (int below = 0; below < 199; ++below) {
            fs::create_directories(tree.path() / std::to_string(top) / std::to_string(below));
        }
    }
    for (auto _ : state) {
        test::TestApp app(kDimension);
        auto watcher = start_watcher(app);
        if (!watcher) return state.SkipWithError("the watcher did not start");
        const double load = load_average();
        const double rss_before = resident_kib();
        const double marks_before = inotify_mark_bytes();
        const auto started = Clock::now();
        if (auto watched = watcher->watch_folder(tree.path().string()); !watched)
            return state.SkipWithError(watched.error().message().c_str());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        state.counters["directories"] = 100 + 100 * 199 + 1;
        state.counters["watches"] = watch_count();
        state.counters["ours_kib"] = resident_kib() - rss_before;
        const double marks_after = inotify_mark_bytes();
        state.counters["kernel_kib"] =
            marks_before < 0 ? -1 : (marks_after - marks_before) / 1024.0;
        state.counters["load"] = load;
    }
}

void BM_TouchFiveThousandIndexedFiles(benchmark::State& state) {
    constexpr int kFiles = 5'000;
    for (auto _ : state) {
        test::TempDir tree;
        test::TestApp app(kDimension);
        app.state().pipeline->embedder.set(std::make_shared<test::FakeTextEmbedder>(kDimension));
        std::vector<fs::path> files;
        for (int i = 0; i < kFiles; ++i) {
            const fs::path dir = tree.path() / ("d" + std::to_string(i % 50));
            fs::create_directories(dir);
            files.push_back(dir / ("note" + std::to_string(i) + ".txt"));
            test::write_file(files.back(), "note number " + std::to_string(i) + " of the bench");
        }
        if (auto indexed = app.index_folder(tree.path()); !indexed)
            return state.SkipWithError(indexed.error().message().c_str());
        auto watcher = start_watcher(app);
        if (!watcher || !watcher->watch_folder(tree.path().string()))
            return state.SkipWithError("the watcher did not start");

        auto stored = [&] {
            std::uint64_t files = 0;
            for (const auto& event : app.app->events()) {
                if (event.name == "watcher-event" && event.payload["event_type"] == "reindexed")
                    files += event.payload["files_processed"].get<std::uint64_t>();
            }
            return files;
        };
        const double load = load_average();
        const auto started = Clock::now();
        const auto touched = fs::file_time_type::clock::now();
        for (const fs::path& file : files) fs::last_write_time(file, touched);
        while (stored() < kFiles) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        state.counters["files"] = kFiles;
        state.counters["load"] = load;
        watcher.reset();
    }
}

BENCHMARK(BM_WatchTwentyThousandDirectories)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TouchFiveThousandIndexedFiles)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace app_lib

BENCHMARK_MAIN();
