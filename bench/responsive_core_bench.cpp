// How the core answers while it is busy, through the program's own set-up and
// command dispatcher (one timer thread), over an index of 100,000
// chunks:
//
// - command latency (p50, p99, answered) of `get_app_mode`, `get_settings` and
//   a keyword `search`, first while four language-model loads hang on a
//   download that never goes on, then while also a folder of 1,500 text files
//   is indexed with a model of the default embedder's shape;
// - the search cache's refresh after a one-file watcher batch (every channel,
//   the keyword index included), beside a full refresh;
// - keyword and hybrid search latency (p50, p99, max) with a text embedder of
//   the default shape, as a client that sends a keyword and then a hybrid
//   search sees it: while the vector fill gives a folder of `files` text files
//   indexed without a model its vectors, on the idle index, and while a second
//   such folder is indexed with the model loaded.
//
// Each figure is printed with the 1-minute load average beside it.
//
// Usage: bench_responsive_core [chunks] [files] (defaults 100000 and 3000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "load_average.h"
#include "search/search_engine.h"
#include "semantic/embedder/embedder.h"
#include "stored_counts.h"
#include "support/db_test_database.h"
#include "support/desktop_setup.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/test_llm.h"
#include "support/test_model.h"
#include "support/zip_fixture.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::load_average;
using bench::stored_chunks;
using bench::stored_vectors;

// The chunk count given on the command line is divided by this to get the number of files: 100,000
// chunks make 5,000 files.
constexpr std::size_t kChunksPerFile = 20;
constexpr std::size_t kWordsPerChunk = 150;
// The length of the random vectors that fill_index writes and of the text store that cache_refresh
// makes. A store and the vectors added to it have to agree on it.
constexpr std::size_t kTextDimension = 384;
// measure_commands reads words round and round + 1, so 200 rounds reach index 200 at most, well
// inside the 5,000 words.
constexpr int kRounds = 200;
constexpr int kIdleSearchRounds = 60;
constexpr std::size_t kWordsPerFolderFile = 400;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A vocabulary of 5,000 random words and the texts drawn from it. The seed is fixed, so a run with
// the same arguments draws the same words and texts again. Each call of text() moves the generator
// on, so the texts depend on the order of the calls, and two calls with the same count give
// different texts.
class Words {
  public:
    Words() : random_(11), pick_(0, 4999) {
        std::uniform_int_distribution<int> length(3, 9), letter('a', 'z');
        words_.resize(5000);
        for (auto& word : words_) {
            // The length is drawn once, in the loop's initializer, and i then counts down the
            // letters, so a word has 3 to 9 of them. Equal words are not filtered out.
            for (int i = length(random_); i > 0; --i) word += char(letter(random_));
        }
    }
    std::string text(std::size_t count) {
        std::string out;
        // A space follows every word, the last one too; a count of 0 gives an empty text.
        for (std::size_t i = 0; i < count; ++i) (out += words_[pick_(random_)]) += ' ';
        return out;
    }
    // The index is not checked: callers keep it below 5,000, by a small round count or by a
    // modulo.
    const std::string& word(std::size_t i) const { return words_[i]; }

  private:
    std::mt19937 random_;
    std::uniform_int_distribution<std::size_t> pick_;
    std::vector<std::string> words_;
};

// `files` files of kChunksPerFile chunks each, and a vector per chunk when a
// store is given; the paths of the files.
std::vector<std::string> fill_index(db::Database& db, semantic::SharedVectorStore* store,
                                    std::size_t files, Words& words) {
    std::vector<std::string> paths;
    // The vectors have a generator of their own, so filling with or without a store draws the same
    // texts from `words`.
    std::mt19937 random(5);
    std::normal_distribution<float> normal;
    for (std::size_t f = 0; f < files; ++f) {
        std::vector<db::ChunkRow> chunks;
        for (std::size_t c = 0; c < kChunksPerFile; ++c)
            chunks.push_back(test::make_chunk(std::int64_t(c), words.text(kWordsPerChunk)));
        // One directory per hundred files: f = 1234 gives /corpus/part_012/file_01234.txt. The
        // paths differ because f does, and cache_refresh later deletes and stores files by them.
        paths.push_back(fmt::format("/corpus/part_{:03}/file_{:05}.txt", f / 100, f));
        auto stored = db.store_file_with_chunks(test::make_file(paths.back()), chunks);
        // Callers print and measure by the number of chunks they asked for, so a file that cannot
        // be stored ends the whole program instead of leaving a smaller index.
        if (!stored) {
            std::fprintf(stderr, "cannot store a file: %s\n", stored.error().message().c_str());
            std::exit(1);
        }
        if (!store) continue;
        // The vectors carry the chunk and file ids that the database gave out, so the file has to
        // be stored first. One write covers all the vectors of a file.
        store->write([&](auto& vectors) {
            for (std::int64_t chunk : stored->chunk_ids) {
                std::vector<float> values(kTextDimension);
                for (float& value : values) value = normal(random);
                vectors.add({chunk, stored->file_id, values});
            }
        });
    }
    return paths;
}

// Only answered calls leave a time in `ms`; the others are just counted. The percentiles therefore
// describe the answered calls alone and have to be read beside the answered count.
struct Latencies {
    std::vector<double> ms;
    int unanswered = 0;
};

// Takes a copy, since sorting reorders the times.
std::string percentiles(Latencies latencies) {
    if (latencies.ms.empty()) return "no answer";
    std::ranges::sort(latencies.ms);
    // The sample at index q * n, rounded down and held to the last one. For 200 times, p50 is
    // index 100 and p99 index 198, the second slowest; for 30 times, p99 is index 29, the slowest.
    auto at = [&](double q) {
        return latencies
            .ms[std::min(latencies.ms.size() - 1, std::size_t(q * double(latencies.ms.size())))];
    };
    return fmt::format("p50 {:7.2f} ms  p99 {:7.2f} ms  answered {}/{}", at(0.5), at(0.99),
                       latencies.ms.size(), latencies.ms.size() + latencies.unanswered);
}

// One command, timed until its answer; one that fails or takes longer than
// `limit` counts as unanswered.
void time_call(test::Desktop& desktop, std::string_view command, const json::Json& payload,
               std::chrono::seconds limit, Latencies& latencies) {
    const auto started = Clock::now();
    auto answer = desktop.call(command, payload);
    // The wait comes first, so that get() is reached only when the answer is there and cannot
    // block past the limit. An answer that holds an error counts as unanswered, like a late one.
    if (answer.wait_for(limit) != std::future_status::ready || !answer.get()) {
        ++latencies.unanswered;
    } else {
        latencies.ms.push_back(ms_since(started));
    }
}

// Rounds of the three cheap commands, one call at a time.
void measure_commands(test::Desktop& desktop, std::string_view phase, const Words& words) {
    // Keyed by name, so the lines print in alphabetical order whatever the order of the calls; an
    // entry appears at its command's first call.
    std::map<std::string, Latencies> by_command;
    const double load = load_average();
    for (int round = 0; round < kRounds; ++round) {
        // The query changes every round but depends only on the round, so both phases of
        // command_latency send the same 200 queries and their figures can be compared.
        const json::Json search = {{"query", words.word(round) + " " + words.word(round + 1)},
                                   {"topK", 20u},
                                   {"filters", {{"mode", "keyword"}}}};
        for (const auto& [command, payload] :
             {std::pair<std::string, json::Json>{"get_app_mode", json::Json::object()},
              {"get_settings", json::Json::object()},
              {"search", search}}) {
            time_call(desktop, command, payload, std::chrono::seconds(10), by_command[command]);
        }
    }
    std::printf("%s (load average %.1f before, %.1f after)\n", std::string(phase).c_str(), load,
                load_average());
    for (const auto& [command, latencies] : by_command)
        std::printf("  %-14s %s\n", command.c_str(), percentiles(latencies).c_str());
}

// Runs in two launches over one data directory: the first writes the index, the second is
// measured. The second launch is measured twice, with only the model loads hanging and then with a
// folder run on top. Returns 0, or 1 when a step of the set-up fails.
int command_latency(std::size_t files, Words& words) {
    test::TempDir appdata, folder, model;
    {
        // This block closes the first launch before the second opens the same directory.
        test::Desktop first(appdata.path(), {.first_profile = "balanced"});
        if (!first.set_up()) return 1;
        app::AppState& state = first.state();
        const auto started = Clock::now();
        // Writes straight into the program's own database and vector store, without an indexing
        // run, and so has to save the store itself below.
        fill_index(*state.db, state.pipeline->vector_store.get(), files, words);
        if (!state.pipeline->vector_store->save()) return 1;
        std::printf("index of %zu chunks written in %.1f s\n", files * kChunksPerFile,
                    ms_since(started) / 1000);
    }
    for (int i = 0; i < 1500; ++i)
        test::write_file(folder.path() / fmt::format("doc_{:04}.txt", i), words.text(500));
    if (auto written = test::write_default_shaped_embedder(model.path()); !written) {
        std::fprintf(stderr, "%s\n", written.error().message().c_str());
        return 1;
    }

    test::TestLlmHub hub;  // four loads whose GGUF download stops and never goes on
    hub.server().inject("bartowski/Qwen2.5-7B-Instruct-GGUF", "main",
                        "Qwen2.5-7B-Instruct-Q4_K_M.gguf", {.hold_after = 64});
    // Declared after the hub, the folders and the model, so it is destroyed before them: the
    // server and the files it uses outlive it. hardware_concurrency may return 0, in which case
    // max gives two threads.
    test::Desktop desktop(appdata.path(),
                          {.blocking_threads = std::max(2u, std::thread::hardware_concurrency()),
                           .text_embedder = [&] {
                               return semantic::embedder::load_custom_embedder(
                                   model.path().string(), true);
                           }});
    if (!desktop.set_up()) return 1;
    search::SearchEngine& engine = *desktop.state().search_engine;
    // Waits until the engine has statistics for its keyword index, so that the searches below are
    // not timed before there is an index to search.
    if (!test::eventually([&] { return engine.keyword_index_stats().has_value(); },
                          std::chrono::minutes(5))) {
        std::fprintf(stderr, "the keyword index was not built\n");
        return 1;
    }
    std::vector<std::future<app::CommandResult>> loads;
    // The futures are kept and not waited for: these calls have to stay open through both
    // measurements.
    for (int i = 0; i < 4; ++i) loads.push_back(desktop.call("ensure_llm_loaded"));
    // Without this wait the first phase could be measured before any download had stopped.
    if (!hub.server().wait_until_held()) return 1;
    measure_commands(desktop, "four model loads hanging", words);

    (void)desktop.call("add_folder", {{"path", folder.path().string()}}).get();
    if (!desktop.wait_for_stage("extracting")) return 1;
    measure_commands(desktop, "four model loads hanging, a folder being indexed", words);
    // Read after the measurement, to show whether the run lasted through it: "no" means that part
    // of the calls met a program no longer indexing. Without any progress the counts print as 0.
    const auto progress = desktop.state().pipeline->last_progress->get();
    std::printf("  (the folder run was at %llu of %llu files, still running: %s)\n",
                (unsigned long long)(progress ? progress->files_processed : 0),
                (unsigned long long)(progress ? progress->files_total : 0),
                desktop.state().activity->indexing_active ? "yes" : "no");
    // A wait of zero only polls. A load that is already finished did not hang through the whole
    // measurement, so the figures are printed with a note.
    for (auto& load : loads)
        if (load.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            std::printf("  a model load ended early\n");

    (void)desktop.call("stop_indexing").get();
    // The release has to come before the waits: a held load would use up its two minutes. The
    // loads' results are not looked at.
    hub.server().release();
    for (auto& load : loads) (void)load.wait_for(std::chrono::minutes(2));
    return 0;
}

// Times the engine's refresh directly, with no command dispatcher between. Both vector stores stay
// empty, as fill_index gets no store, so the chunks are in the database alone.
int cache_refresh(std::size_t files, Words& words) {
    test::TestDatabase database;
    auto text_store = std::make_shared<semantic::SharedVectorStore>(
        semantic::vector_store::VectorStore(kTextDimension));
    auto image_store =
        std::make_shared<semantic::SharedVectorStore>(semantic::vector_store::VectorStore(512));
    search::SearchEngine engine(database.db, text_store, image_store);
    const auto paths = fill_index(*database.db, nullptr, files, words);

    // The engine is new and has not refreshed before, so its first refresh has to take in every
    // stored file. The one-file refreshes below build on it.
    auto started = Clock::now();
    if (!engine.refresh_search_cache()) return 1;
    std::printf("search cache over %zu chunks (load average %.1f)\n", files * kChunksPerFile,
                load_average());
    std::printf("  full refresh                 %8.1f ms\n", ms_since(started));

    Latencies refreshes;
    // Steps of 97 spread the batches over the corpus: with 5,000 files, batch 1 takes file 97 and
    // batch 29 file 2,813, all different. The modulo needs at least one path, which main sees to.
    for (int batch = 0; batch < 30; ++batch) {
        // What a one-file watcher batch leaves: the file stored again under a new id.
        const std::string& path = paths[std::size_t(batch) * 97 % paths.size()];
        (void)database.db->delete_file_by_path(path);
        std::vector<db::ChunkRow> chunks;
        for (std::size_t c = 0; c < kChunksPerFile; ++c)
            chunks.push_back(test::make_chunk(std::int64_t(c), words.text(kWordsPerChunk)));
        if (!database.db->store_file_with_chunks(test::make_file(path), chunks)) return 1;
        // The clock starts after the file is stored, so the figure holds the refresh and not the
        // database writes.
        started = Clock::now();
        if (!engine.refresh_search_cache()) return 1;
        refreshes.ms.push_back(ms_since(started));
    }
    std::printf("  one-file refresh             %s (load average %.1f)\n",
                percentiles(refreshes).c_str(), load_average());
    return 0;
}

// Rounds of a keyword and then a hybrid search (two words of the folders' own
// vocabulary, a new pair each round, so that no query embedding is cached)
// while `busy` holds, at most `max_rounds`.
void measure_searches(test::Desktop& desktop, std::string_view phase, const Words& words,
                      int& next_word, const std::function<bool()>& busy, int max_rounds) {
    std::map<std::string, Latencies> by_mode;
    const double load = load_average();
    // `busy` is asked only between rounds, so the last round may end after the work did. If the
    // work is over at the start, only the heading is printed.
    for (int round = 0; round < max_rounds && busy(); ++round) {
        // Number 10 gives words 10 and 73. The caller's counter runs on from phase to phase, so a
        // later phase does not start again with the pairs of an earlier one.
        const std::string query = words.word(std::size_t(next_word) % 5000) + " " +
                                  words.word(std::size_t(next_word * 7 + 3) % 5000);
        ++next_word;
        for (const char* mode : {"keyword", "hybrid"}) {
            const json::Json search = {
                {"query", query}, {"topK", 20u}, {"filters", {{"mode", mode}}}};
            time_call(desktop, "search", search, std::chrono::seconds(60), by_mode[mode]);
        }
    }
    std::printf("%s (load average %.1f before, %.1f after)\n", std::string(phase).c_str(), load,
                load_average());
    for (const auto& [mode, latencies] : by_mode) {
        // max_element of an empty list gives its end, which must not be read, so a mode without
        // answers shows 0.
        const double slowest = latencies.ms.empty() ? 0 : *std::ranges::max_element(latencies.ms);
        std::printf("  %-8s search %s  max %8.1f ms\n", mode.c_str(),
                    percentiles(latencies).c_str(), slowest);
    }
}

// Two folders get the same file names but different texts, since `words` moves on between them.
void write_folder(const fs::path& folder, std::size_t files, Words& words) {
    for (std::size_t i = 0; i < files; ++i)
        test::write_file(folder / fmt::format("note_{:05}.txt", i),
                         words.text(kWordsPerFolderFile));
}

// The first launch stores chunks without vectors, and the second, with a model, has them to fill.
// Three phases follow on that second launch: during the fill, idle, and during a new folder's run.
// Each waits for the one before to end, so that their loads do not mix.
int search_latency(std::size_t files, Words& words) {
    test::TempDir appdata, first_folder, second_folder, model;
    write_folder(first_folder.path(), files, words);
    write_folder(second_folder.path(), files, words);
    if (auto written = test::write_default_shaped_embedder(model.path()); !written) {
        std::fprintf(stderr, "%s\n", written.error().message().c_str());
        return 1;
    }
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    {
        // A first launch without a model: the folder's chunks are stored without vectors.
        test::Desktop first(appdata.path(), {.blocking_threads = threads});
        // No text embedder is given here, which leaves the chunks without vectors. The block ends
        // only after the "complete" stage, so the next launch finds the whole folder stored.
        if (!first.set_up()) return 1;
        const auto started = Clock::now();
        (void)first.call("add_folder", {{"path", first_folder.path().string()}}).get();
        if (!first.wait_for_stage("complete")) return 1;
        std::printf("%zu files indexed without a model in %.1f s (%llu chunks)\n", files,
                    ms_since(started) / 1000, (unsigned long long)stored_chunks(*first.state().db));
    }

    test::Desktop desktop(appdata.path(), {.blocking_threads = threads, .text_embedder = [&] {
                                               return semantic::embedder::load_custom_embedder(
                                                   model.path().string(), true);
                                           }});
    if (!desktop.set_up()) return 1;
    app::AppState& state = desktop.state();
    // The fill needs the model, so the clock and the searches start only once the model is
    // reported ready.
    if (!desktop.wait_for([](const test::RecordedEvent& event) {
            return event.name == "model-status" && event.payload == "ready";
        })) {
        std::fprintf(stderr, "the text embedder was not loaded\n");
        return 1;
    }
    int next_word = 0;
    const auto fill_started = Clock::now();
    // The fill counts as running while fewer vectors than chunks are stored. It also holds during
    // the folder run, whenever new chunks are ahead of their vectors.
    const auto filling = [&] { return stored_vectors(state) < stored_chunks(*state.db); };
    // The round limit is only a backstop; normally the phase ends when filling() turns false.
    measure_searches(desktop, "searches during the vector fill", words, next_word, filling,
                     1'000'000);
    // Passes at once when the fill ended the phase, and waits only if the round limit did.
    if (!test::eventually([&] { return !filling(); }, std::chrono::minutes(30))) {
        std::fprintf(stderr, "the vector fill did not end\n");
        return 1;
    }
    std::printf("  (the fill gave %llu chunks their vectors in %.1f s)\n",
                (unsigned long long)stored_vectors(state), ms_since(fill_started) / 1000);

    // `busy` is constantly true here, so the 60 rounds end the phase. With 60 times, p99 is index
    // 59, the slowest, and equals the max.
    measure_searches(
        desktop, "searches on the idle index", words, next_word, [] { return true; },
        kIdleSearchRounds);

    const auto run_started = Clock::now();
    (void)desktop.call("add_folder", {{"path", second_folder.path().string()}}).get();
    // Once this stage is seen, the progress that running() reads belongs to the new folder and not
    // to an earlier state.
    if (!desktop.wait_for_stage("extracting")) return 1;
    // Missing progress counts as running. A "complete" stage is not enough: the run is over only
    // when every stored chunk has its vector too.
    const auto running = [&] {
        const auto progress = state.pipeline->last_progress->get();
        return !progress || progress->stage != "complete" || filling();
    };
    measure_searches(desktop, "searches while a folder is indexed with the model loaded", words,
                     next_word, running, 1'000'000);
    if (!test::eventually([&] { return !running(); }, std::chrono::minutes(30))) {
        std::fprintf(stderr, "the folder run did not end\n");
        return 1;
    }
    std::printf("  (the run indexed %zu files and %llu chunks in %.1f s)\n", files,
                (unsigned long long)stored_vectors(state), ms_since(run_started) / 1000);
    return 0;
}

}  // namespace
}  // namespace app_lib

// The division drops a remainder, so 50 chunks become 2 files, and fewer than 20 still give one
// file. An argument that is not a number reads as 0. The three parts share one Words and run in a
// fixed order; the first that fails ends the program with its code.
int main(int argc, char** argv) {
    const std::size_t chunks = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
    const std::size_t folder_files = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 3000;
    const std::size_t files = std::max<std::size_t>(1, chunks / app_lib::kChunksPerFile);
    app_lib::Words words;
    if (int failed = app_lib::cache_refresh(files, words)) return failed;
    if (int failed = app_lib::command_latency(files, words)) return failed;
    return app_lib::search_latency(folder_files, words);
}
