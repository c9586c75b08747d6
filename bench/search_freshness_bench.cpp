// How soon what indexing stores is found, and how the program answers and
// reports while indexing works, through its own set-up and command
// dispatcher with a text embedder of the default shape (random weights),
// over an index of `chunks` chunks of Zipf-distributed text with a vector
// each (150,000 by default, about the size of a home folder):
//
// - the time from a file's storing (its row in the database) to the first
//   keyword search that finds it (p50, max), for a folder run, a watcher
//   batch of new files and a run that is paused and then stopped midway;
// - keyword and hybrid search latency (p50, p99, max), a pair after
//   another, while the vector fill gives a folder indexed without a model
//   its vectors, and while a folder is indexed with the model loaded;
// - the run's progress records (progress_records.h);
// - what pause and stop hold back: the vectors made after each, and the
//   "embedding" records sent after them.
//
// Each figure is printed with the 1-minute load average beside it.
//
// Usage: bench_search_freshness [chunks] [run files] (defaults 150000 and 400)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/folder_prefix.h"
#include "indexer/chunker.h"
#include "load_average.h"
#include "progress_records.h"
#include "search/search_engine.h"
#include "semantic/embedder/embedder.h"
#include "stored_counts.h"
#include "support/db_test_database.h"
#include "support/desktop_setup.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/test_model.h"
#include "support/zip_fixture.h"
#include "zipf_corpus.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::load_average;
using bench::stage_of;
using bench::stored_chunks;
using bench::stored_vectors;

constexpr std::size_t kTextDimension = 384;
constexpr std::size_t kFillFolderFiles = 300;
constexpr std::size_t kWatcherFiles = 20;
// Code words asked for in one keyword search.
constexpr std::size_t kWordsPerProbe = 10;
constexpr auto kProbeEvery = std::chrono::milliseconds(500);
constexpr auto kHoldWatch = std::chrono::seconds(15);

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string percentiles(std::vector<double> values, std::string_view unit = "ms") {
    if (values.empty()) return "none";
    std::ranges::sort(values);
    auto at = [&](double q) {
        return values[std::min(values.size() - 1, std::size_t(q * double(values.size())))];
    };
    return fmt::format("p50 {:8.1f} {}  p99 {:8.1f} {}  max {:8.1f} {}  ({})", at(0.5), unit,
                       at(0.99), unit, values.back(), unit, values.size());
}

// A file of a generated folder: its name holds its number, its text a code
// word of its own beside Zipf-distributed words.
std::string file_name(char folder, std::size_t n) {
    return fmt::format("{}_{:05}.txt", folder, n);
}
std::string code_word(char folder, std::size_t n) {
    return fmt::format("zq{}{:05}k", folder, n);
}

void write_folder(const fs::path& dir, char folder, std::size_t first, std::size_t count,
                  const bench::ZipfVocabulary& vocabulary) {
    for (std::size_t n = first; n < first + count; ++n)
        test::write_file(dir / file_name(folder, n),
                         vocabulary.file_text(n * 31 + std::size_t(folder), 200, 1200) + " " +
                             code_word(folder, n) + "\n");
}

// The base index: rows, chunks and a random vector per chunk, written
// straight into the database and the vector store; the chunks written, or
// none when the database refused one.
std::optional<std::size_t> write_base_index(app::AppState& state, std::size_t chunks,
                                            const bench::ZipfVocabulary& vocabulary) {
    std::mt19937 random(5);
    std::normal_distribution<float> normal;
    std::size_t written = 0;
    for (std::size_t f = 0; written < chunks; ++f) {
        std::vector<db::ChunkRow> rows;
        for (const indexer::TextChunk& chunk : indexer::chunk_text(
                 vocabulary.file_text(f), indexer::kChunkWords, indexer::kChunkOverlapWords))
            rows.push_back(test::make_chunk(std::int64_t(rows.size()), chunk.text));
        const std::string path =
            fmt::format("/home/base/area{:02}/{}.txt", f % 40, bench::word_of(f + 24 * 24));
        auto stored = state.db->store_file_with_chunks(test::make_file(path), rows);
        if (!stored) {
            std::fprintf(stderr, "cannot store a file: %s\n", stored.error().message().c_str());
            return std::nullopt;
        }
        state.pipeline->vector_store->write([&](auto& vectors) {
            for (std::int64_t chunk : stored->chunk_ids) {
                std::vector<float> values(kTextDimension);
                for (float& value : values) value = normal(random);
                vectors.add({chunk, stored->file_id, values});
            }
        });
        written += rows.size();
    }
    return written;
}

// Watches a folder's files come into the database, and asks keyword search
// for the code words of those not found yet.
class Freshness {
  public:
    Freshness(app::AppState& state, const fs::path& dir, char folder)
        : state_(state), range_(db::folder_path_range(dir.string())), folder_(folder) {}

    // New rows of the folder since the last look, stamped now.
    void look() {
        auto connection = state_.db->connection();
        if (!connection) return;
        auto paths =
            (*connection)
                ->query_all(
                    "SELECT path FROM files WHERE path >= ? AND path < ?",
                    [](const db::Row& row) { return row.text(0); }, range_.lower, range_.upper);
        if (!paths) return;
        const auto now = Clock::now();
        for (const std::string& path : *paths) {
            // Another folder's files may share the directory (the watcher's).
            const std::string name = fs::path(path).filename().string();
            if (!name.starts_with(std::string{folder_, '_'})) continue;
            if (stored_.try_emplace(name, now).second) pending_.push_back(name);
        }
    }

    // Asks for every file not found yet, a few code words a search, so that
    // the probing keeps up with however fast files are stored.
    void probe(test::Desktop& desktop) {
        for (std::size_t first = 0; first < pending_.size(); first += kWordsPerProbe) {
            std::string query;
            for (std::size_t i = first; i < pending_.size() && i < first + kWordsPerProbe; ++i)
                query += code_word(folder_, std::stoul(pending_[i].substr(2, 5))) + " ";
            auto hits =
                desktop
                    .call("search",
                          {{"query", query}, {"topK", 20u}, {"filters", {{"mode", "keyword"}}}})
                    .get();
            if (!hits) continue;
            const auto now = Clock::now();
            for (const auto& hit : *hits) {
                const std::string name = hit.value("filename", "");
                auto stored = stored_.find(name);
                if (stored == stored_.end() || !found_.insert(name).second) continue;
                waits_s_.push_back(ms_between(stored->second, now) / 1000);
            }
        }
        std::erase_if(pending_, [&](const std::string& name) { return found_.contains(name); });
    }

    std::size_t stored() const { return stored_.size(); }
    std::size_t found() const { return found_.size(); }
    std::string summary() const {
        return fmt::format("storing to first hit: {}; {} of {} stored files found",
                           percentiles(waits_s_, "s"), found_.size(), stored_.size());
    }

  private:
    app::AppState& state_;
    db::PathRange range_;
    char folder_;
    std::map<std::string, Clock::time_point> stored_;
    std::vector<std::string> pending_;  // stored, not found yet, oldest first
    std::set<std::string> found_;
    std::vector<double> waits_s_;
};

// Keyword and hybrid searches of two words of the corpus, a new pair each time.
class Latencies {
  public:
    void pair(test::Desktop& desktop) {
        const std::string query = bench::word_of(200 + next_ * 37 % 20000) + " " +
                                  bench::word_of(300 + next_ * 101 % 40000);
        ++next_;
        for (const char* mode : {"keyword", "hybrid"}) {
            const auto sent = Clock::now();
            auto answer = desktop.call(
                "search", {{"query", query}, {"topK", 20u}, {"filters", {{"mode", mode}}}});
            if (answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready &&
                answer.get())
                ms_[mode].push_back(ms_between(sent, Clock::now()));
        }
    }
    void print(std::string_view phase, double load_before) {
        std::printf("%s (load average %.1f before, %.1f after)\n", std::string(phase).c_str(),
                    load_before, load_average());
        for (const auto& [mode, ms] : ms_)
            std::printf("  %-8s search %s\n", mode.c_str(), percentiles(ms).c_str());
        ms_.clear();
    }

  private:
    std::size_t next_ = 0;
    std::map<std::string, std::vector<double>> ms_;
};

// Searches as a user sends them while `busy` holds (at most `limit`): the
// freshness probes every half second, latency pairs between them.
void follow(test::Desktop& desktop, std::vector<Freshness*> watched, Latencies* latencies,
            const std::function<bool()>& busy, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    auto next_probe = Clock::now();
    while (busy() && Clock::now() < deadline) {
        for (Freshness* folder : watched) folder->look();
        if (Clock::now() >= next_probe) {
            for (Freshness* folder : watched) folder->probe(desktop);
            next_probe += kProbeEvery;
        }
        if (latencies) {
            latencies->pair(desktop);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

// The "embedding" records among events [from, end).
std::size_t embedding_records(const std::vector<test::RecordedEvent>& events, std::size_t from) {
    std::size_t count = 0;
    for (std::size_t i = from; i < events.size(); ++i) count += stage_of(events[i]) == "embedding";
    return count;
}

bool model_ready(const test::RecordedEvent& event) {
    return event.name == "model-status" && event.payload == "ready";
}

int run(std::size_t base_chunks, std::size_t run_files) {
    const bench::ZipfVocabulary vocabulary;
    test::TempDir appdata, fill_dir, run_dir, stop_dir, model;
    write_folder(fill_dir.path(), 'f', 0, kFillFolderFiles, vocabulary);
    write_folder(run_dir.path(), 'r', 0, run_files, vocabulary);
    write_folder(stop_dir.path(), 's', 0, run_files, vocabulary);
    if (auto written = test::write_default_shaped_embedder(model.path()); !written) {
        std::fprintf(stderr, "%s\n", written.error().message().c_str());
        return 1;
    }
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    {
        // A first launch without a model: the base index, and a folder whose
        // chunks are stored without vectors.
        test::Desktop first(appdata.path(), {.blocking_threads = threads});
        if (!first.set_up()) return 1;
        app::AppState& state = first.state();
        auto started = Clock::now();
        const std::optional<std::size_t> written = write_base_index(state, base_chunks, vocabulary);
        if (!written || !state.pipeline->vector_store->save()) return 1;
        if (!state.search_engine->refresh_search_cache()) return 1;
        std::printf("base index of %zu chunks written and taken in in %.1f s\n", *written,
                    ms_between(started, Clock::now()) / 1000);
        started = Clock::now();
        (void)first.call("add_folder", {{"path", fill_dir.path().string()}}).get();
        if (!first.wait_for_stage("complete")) return 1;
        std::printf("%zu files indexed without a model in %.1f s\n", kFillFolderFiles,
                    ms_between(started, Clock::now()) / 1000);
    }

    test::Desktop desktop(appdata.path(), {.blocking_threads = threads, .text_embedder = [&] {
                                               return semantic::embedder::load_custom_embedder(
                                                   model.path().string(), true);
                                           }});
    if (!desktop.set_up()) return 1;
    app::AppState& state = desktop.state();
    search::SearchEngine& engine = *state.search_engine;
    const auto index_holds_everything = [&] {
        const auto stats = engine.keyword_index_stats();
        return stats && stats->documents >= stored_chunks(*state.db);
    };
    if (!test::eventually(index_holds_everything, std::chrono::minutes(10)) ||
        !desktop.wait_for(model_ready, std::chrono::minutes(5))) {
        std::fprintf(stderr, "the keyword index or the text embedder is missing\n");
        return 1;
    }
    Latencies latencies;
    const auto filling = [&] { return stored_vectors(state) < stored_chunks(*state.db); };
    double load = load_average();
    auto started = Clock::now();
    follow(desktop, {}, &latencies, filling, std::chrono::minutes(30));
    latencies.print("searches during the vector fill", load);
    std::printf("  (the fill took %.1f s)\n", ms_between(started, Clock::now()) / 1000);

    // A folder run with the model loaded.
    Freshness in_run(state, run_dir.path(), 'r');
    const std::size_t events_from = desktop.events().size();
    load = load_average();
    started = Clock::now();
    (void)desktop.call("add_folder", {{"path", run_dir.path().string()}}).get();
    // The run's own "complete", after its "discovering": the fill before
    // it ended with one too.
    const auto running = [&] {
        const auto events = desktop.events();
        const auto stage_is = [](std::string_view stage) {
            return [stage](const test::RecordedEvent& event) { return stage_of(event) == stage; };
        };
        const auto begun = std::find_if(events.begin() + std::ptrdiff_t(events_from), events.end(),
                                        stage_is("discovering"));
        return std::find_if(begun, events.end(), stage_is("complete")) == events.end() ||
               in_run.found() < in_run.stored();
    };
    follow(desktop, {&in_run}, &latencies, running, std::chrono::minutes(60));
    latencies.print(fmt::format("a run of {} files with the model loaded", run_files), load);
    std::printf("  (the run took %.1f s)\n  run: %s\n", ms_between(started, Clock::now()) / 1000,
                in_run.summary().c_str());
    std::printf("  %s\n", bench::progress_summary(desktop.events(), events_from).c_str());

    // A watcher batch of new files in the run's folder, once it is watched
    // beside the fill's.
    if (!test::eventually(
            [&] {
                auto slot = state.watcher->lock();
                return *slot && (*slot)->watched_count() >= 2;
            },
            std::chrono::minutes(2))) {
        std::fprintf(stderr, "the folder is not watched\n");
        return 1;
    }
    Freshness in_batch(state, run_dir.path(), 'w');
    load = load_average();
    write_folder(run_dir.path(), 'w', 0, kWatcherFiles, vocabulary);
    follow(
        desktop, {&in_batch}, nullptr, [&] { return in_batch.found() < kWatcherFiles; },
        std::chrono::minutes(5));
    std::printf("a watcher batch of %zu new files (load average %.1f before, %.1f after)\n  %s\n",
                kWatcherFiles, load, load_average(), in_batch.summary().c_str());

    // A run paused, then stopped, midway.
    Freshness in_stopped(state, stop_dir.path(), 's');
    load = load_average();
    (void)desktop.call("add_folder", {{"path", stop_dir.path().string()}}).get();
    follow(
        desktop, {&in_stopped}, nullptr, [&] { return in_stopped.stored() < run_files / 4; },
        std::chrono::minutes(30));
    for (const char* command : {"pause_indexing", "stop_indexing"}) {
        const std::size_t from = desktop.events().size();
        const std::uint64_t vectors = stored_vectors(state);
        (void)desktop.call(command).get();
        follow(
            desktop, {&in_stopped}, nullptr, [] { return true; }, kHoldWatch);
        std::printf(
            "after %s: vectors %llu -> %llu in %lld s, %zu \"embedding\" records after it\n",
            command, (unsigned long long)vectors, (unsigned long long)stored_vectors(state),
            (long long)kHoldWatch.count(), embedding_records(desktop.events(), from));
    }
    follow(
        desktop, {&in_stopped}, nullptr, [&] { return in_stopped.found() < in_stopped.stored(); },
        std::chrono::minutes(2));
    std::printf("a run paused and stopped (load average %.1f before, %.1f after)\n  %s\n", load,
                load_average(), in_stopped.summary().c_str());
    return 0;
}

}  // namespace
}  // namespace app_lib

int main(int argc, char** argv) {
    const std::size_t chunks = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 150'000;
    const std::size_t files = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 400;
    return app_lib::run(chunks, files);
}
