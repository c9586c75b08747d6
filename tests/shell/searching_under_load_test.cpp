// Searching flat out beside indexing, through the program's own set-up step
// and command dispatcher with a default-shape text embedder: eight clients
// search as fast as their answers come while a folder run and a watcher
// batch go on. Both finish, what they stored is found, the history holds the
// searches, and the command lane's threads stay few. The suite runs 1,000 and
// 500 files, a size that fits a test's time on a busy machine (searches that
// each took a thread and a connection of their own held indexing to a file
// every few seconds at any size); the 12,000 and 1,000 files a user's folder
// holds take over half an hour, and run by hand:
//   test_shell --gtest_also_run_disabled_tests --gtest_filter='SearchingUnderLoad.DISABLED_*'

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

#include "semantic/embedder/embedder.h"
#include "support/desktop_setup.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/test_model.h"
#include "support/zip_fixture.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kClients = 8;

constexpr const char* kWords[] = {"orchard", "budget", "meeting", "harvest", "invoice",
                                  "garden",  "river",  "report",  "summer",  "ledger",
                                  "bridge",  "meadow", "station", "letter",  "market"};

// The marker opens each text and each file name, so a keyword search can pick out one batch, and
// two batches in the same folder don't overwrite each other. The generator is seeded with the
// count, so equal counts give equal words. Files are spread 500 to a subfolder: number 1234 goes
// to part_02.
void write_notes(const fs::path& folder, int count, std::string_view marker) {
    std::mt19937 random(count);
    for (int i = 0; i < count; ++i) {
        const fs::path part = folder / fmt::format("part_{:02}", i / 500);
        fs::create_directories(part);
        std::string text(marker);
        // The 15 is the length of kWords, here and in the clients' queries; a shorter list would
        // be read past its end.
        for (int word = 0; word < 12; ++word) text += std::string(" ") + kWords[random() % 15];
        test::write_file(part / fmt::format("{}_{:05}.txt", marker, i), text);
    }
}

// Standard output goes nowhere meanwhile: the searches' own console lines
// would fill the test's log by the hundred thousand.
class QuietStdout {
  public:
    QuietStdout() : saved_(::dup(STDOUT_FILENO)) {
        // What is already buffered belongs to the real output, so it is flushed before descriptor
        // 1 is pointed elsewhere.
        std::fflush(stdout);
        const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(nowhere, STDOUT_FILENO);
        ::close(nowhere);
    }
    ~QuietStdout() {
        // Flushed while descriptor 1 still leads nowhere; text left in the buffer would otherwise
        // come out in the log after the switch back.
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    // A copy would restore and close the same saved descriptor a second time.
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

  private:
    int saved_;
};

// Takes the count from the kernel's "Threads:" line; the label is eight characters long and stoi
// skips the blank space after it. Gives 0 if there is no such line.
int threads_now() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    }
    return 0;
}

// A failed query gives -1, which can't equal an expected number of files, so a wait on this count
// goes on instead of ending by mistake.
std::int64_t files_under(db::Database& db, const fs::path& folder) {
    auto ids = db.list_file_ids_under(folder.string());
    return ids ? static_cast<std::int64_t>(ids->size()) : -1;
}

// The vectors are compared with the chunks of the whole database, not just this folder's. Waiting
// for the run therefore also waits until the stored chunks of the watcher batch have their
// vectors.
bool indexed_with_vectors(app::AppState& state, const fs::path& folder) {
    auto folders = state.db->list_folders();
    auto chunks = state.db->list_all_chunks();
    const std::size_t vectors =
        state.pipeline->vector_store->read([](const auto& store) { return store.size(); });
    return folders && chunks && vectors == chunks->size() &&
           std::ranges::any_of(*folders, [&](const db::FolderRow& row) {
               return row.path == folder.string() && row.fully_indexed_at &&
                      !row.indexing_in_progress;
           });
}

double minutes_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::ratio<60>>(std::chrono::steady_clock::now() - start)
        .count();
}

// Returns nothing because the ASSERT macros leave by a plain return. The time limit covers the
// batch and the run together, not the preparation before them.
void search_flat_out_while_indexing(int run_files, int batch_files, std::chrono::minutes longest) {
    test::TempDir appdata, model, watched, run;
    ASSERT_TRUE(test::write_default_shaped_embedder(model.path()));
    test::Desktop desktop(appdata.path(), {.text_embedder = [folder = model.path()] {
                              return semantic::embedder::load_custom_embedder(folder.string(),
                                                                              true);
                          }});
    ASSERT_TRUE(desktop.set_up());
    ASSERT_TRUE(desktop.wait_for(
        [](const test::RecordedEvent& event) {
            return event.name == "model-status" && event.payload == "ready";
        },
        10min));
    write_notes(watched.path(), 1, "seed");
    ASSERT_TRUE(desktop.call("add_folder", {{"path", watched.path().string()}}).get());
    ASSERT_TRUE(test::eventually(
        [&] { return indexed_with_vectors(desktop.state(), watched.path()); }, 5min));
    // The batch is meant to arrive through the watcher, so the test goes on only when the watcher
    // exists and watches something.
    ASSERT_TRUE(test::eventually(
        [&] {
            auto slot = desktop.state().watcher->lock();
            return *slot && (*slot)->watched_count() > 0;
        },
        5min));
    // Written before the folder is added, so the run finds all its files there and writing them
    // isn't part of the measured time.
    write_notes(run.path(), run_files, "runnote");

    // Optional so that it can be ended by hand before the figures are printed.
    std::optional<QuietStdout> quiet(std::in_place);
    std::atomic<bool> searching{true};
    std::atomic<std::int64_t> answered{0}, failed{0};
    std::atomic<int> most_threads{threads_now()};
    std::atomic<std::size_t> most_lane_threads{0};
    std::vector<std::jthread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            // Seeded by client number: the clients ask different queries, and the same ones in
            // each test run.
            std::mt19937 random(c);
            for (int i = 0; searching; ++i) {
                const std::string query =
                    std::string(kWords[random() % 15]) + " " + kWords[random() % 15];
                const char* mode = i % 2 ? "hybrid" : "keyword";
                // Waiting for the answer before the next query keeps at most one search per client
                // in flight, so eight in all.
                auto answer =
                    desktop
                        .call("search",
                              {{"query", query}, {"topK", 20u}, {"filters", {{"mode", mode}}}})
                        .get();
                ++(answer ? answered : failed);
            }
        });
    }
    std::jthread sampler([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            // Reading and then storing is enough here, since the sampler is the one thread that
            // changes these maxima once it runs.
            most_threads = std::max(most_threads.load(), threads_now());
            most_lane_threads =
                std::max(most_lane_threads.load(), desktop.app().runtime().lane_threads());
            std::this_thread::sleep_for(50ms);
        }
    });
    const auto started = std::chrono::steady_clock::now();
    // Kept in a variable and asserted after the clients have ended. Returning from here would
    // leave searching true, and the clients' destructors would wait for loops that don't stop.
    const bool run_added =
        desktop.call("add_folder", {{"path", run.path().string()}}).get().has_value();
    write_notes(watched.path(), batch_files, "batchnote");
    const auto deadline = started + longest;
    // Both waits draw on one deadline: if the batch takes 5 of 20 minutes, the run has 15 left.
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
    };
    const bool batch_stored = test::eventually(
        [&] { return files_under(*desktop.state().db, watched.path()) == batch_files + 1; },
        left());
    const double batch_minutes = minutes_since(started);
    const bool run_indexed =
        test::eventually([&] { return indexed_with_vectors(desktop.state(), run.path()); }, left());
    const double run_minutes = minutes_since(started);
    // The flag has to fall first, because clearing the vector joins the clients and they look at
    // nothing else. The sampler ends next, so the counters are final when they are read below, and
    // standard output comes back last.
    searching = false;
    clients.clear();
    sampler.request_stop();
    sampler.join();
    quiet.reset();

    std::printf("%lld searches answered; at most %d threads, %zu of them on the command lane\n",
                static_cast<long long>(answered.load()), most_threads.load(),
                most_lane_threads.load());
    std::printf(
        "the watcher batch of %d files stored after %.1f min, the run of %d files "
        "indexed with its vectors after %.1f min\n",
        batch_files, batch_minutes, run_files, run_minutes);
    ASSERT_TRUE(run_added);
    EXPECT_TRUE(batch_stored) << files_under(*desktop.state().db, watched.path()) - 1
                              << " of the batch's files stored";
    EXPECT_TRUE(run_indexed) << files_under(*desktop.state().db, run.path())
                             << " of the run's files stored";
    EXPECT_EQ(failed.load(), 0);
    // Eight clients and the program's own tasks, whatever the number of searches.
    EXPECT_LT(most_lane_threads.load(), 64u);

    // The marker is in all the batch's texts, so there are far more than ten matches and the
    // answer must fill topK.
    auto found =
        desktop
            .call("search",
                  {{"query", "batchnote"}, {"topK", 10u}, {"filters", {{"mode", "keyword"}}}})
            .get();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 10u);
    auto history = desktop.call("get_search_history").get();
    ASSERT_TRUE(history);
    EXPECT_GT(history->size(), 0u);
}

TEST(SearchingUnderLoad, SlowEightClientsSearchWhileARunAndAWatcherBatchFinish) {
    search_flat_out_while_indexing(1'000, 500, 20min);
}

TEST(SearchingUnderLoad, DISABLED_EightClientsSearchWhileTwelveThousandFilesAndABatchFinish) {
    search_flat_out_while_indexing(12'000, 1'000, 120min);
}

}  // namespace
}  // namespace app_lib
