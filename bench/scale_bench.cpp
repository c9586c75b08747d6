// The program at a home folder's size, through its own set-up and command
// dispatcher, without models: a generated tree of text files (50,000 by
// default, in 8,000 folders, about three chunks each, their words drawn from
// a Zipf-distributed vocabulary with a long tail of identifiers, as source
// trees and documents have) is indexed, the program is started again over the
// same data folder, and for a quarter, half and the whole tree it prints
//
// - the indexing time, the run's progress records (progress_records.h) and
//   the idle resident memory after indexing, per chunk;
// - after the restart: the time from the start to the first keyword search
//   with results, and the latency (p50, p99, max) of the overlay's searches
//   (a keyword search, then a hybrid one, ten pairs a second as typing sends
//   them) from the first moment on, during the start-up (until the keyword
//   index is warm and at least 10 s have passed);
// - the idle resident memory after the start-up, and again after 400 more
//   searches (keyword, hybrid and exact), per chunk, and what is left once the
//   allocator gives back what was freed (malloc_trim), to tell memory held
//   from memory kept;
// - a watcher batch of 1,000 changed files: the time from the change to its
//   "reindexed" events, and whether a keyword search sent then finds the
//   word the change added.
//
// Each phase runs in a process of its own (this program started again), so
// that its memory is its own, with the heap's arenas bounded as the desktop
// program bounds them. Every figure is printed with the load average.
//
// Usage: bench_scale [--work DIR] [--files N] [--fractions 0.25,0.5,1] [--searches N]
//                    [--restart-only] [--keep]
//   DIR holds the trees and data folders (default /tmp/quillstone_scale);
//   the data folders are removed after their fraction unless --keep is given;
//   --restart-only starts again over the data folders a kept run left there.
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "index_queue/file_watcher.h"
#include "load_average.h"
#include "platform/process_heap.h"
#include "progress_records.h"
#include "search/search_engine.h"
#include "support/desktop_setup.h"
#include "support/eventually.h"
#include "zipf_corpus.h"

extern char** environ;

namespace app_lib {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::load_average;

constexpr std::uintmax_t kMaxFileBytes = 2 << 20;
constexpr auto kStartupAtLeast = std::chrono::seconds(10);
constexpr auto kSettle = std::chrono::seconds(5);
// The overlay sends its pair of searches as the user types: ten pairs a second here.
constexpr auto kTypingPause = std::chrono::milliseconds(100);

constexpr std::size_t kFilesPerFolder = 6;
const char* const kExtensions[] = {".txt", ".md", ".py", ".h", ".c", ".html", ".json", ".sh"};

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Memory {
    std::uint64_t rss = 0, anon = 0, file = 0;  // bytes
};

Memory memory_now() {
    std::ifstream in("/proc/self/status");
    std::string line;
    Memory memory;
    while (std::getline(in, line)) {
        std::uint64_t kib = 0;
        if (std::sscanf(line.c_str(), "VmRSS: %" SCNu64, &kib) == 1) memory.rss = kib * 1024;
        if (std::sscanf(line.c_str(), "RssAnon: %" SCNu64, &kib) == 1) memory.anon = kib * 1024;
        if (std::sscanf(line.c_str(), "RssFile: %" SCNu64, &kib) == 1) memory.file = kib * 1024;
    }
    return memory;
}

std::string memory_text(const Memory& memory, std::uint64_t chunks) {
    const double per_chunk = chunks ? double(memory.rss) / double(chunks) / 1024.0 : 0.0;
    return fmt::format("{:.0f} MB ({:.2f} kB per chunk; anon {:.0f} MB, file {:.0f} MB)",
                       double(memory.rss) / 1e6, per_chunk, double(memory.anon) / 1e6,
                       double(memory.file) / 1e6);
}

// The tree of one fraction of `files`: each file of the whole tree whose
// number is a multiple of the step, so that a quarter tree holds a quarter
// of the whole one's files; made once and kept in the work folder.
fs::path tree_of(const fs::path& work, std::size_t files, double fraction) {
    const fs::path tree = work / fmt::format("tree_{:03.0f}", fraction * 100);
    const fs::path done = work / fmt::format("tree_{:03.0f}.done", fraction * 100);
    if (fs::exists(done)) return tree;
    fs::remove_all(tree);
    const bench::ZipfVocabulary vocabulary;
    const auto step = std::max<std::size_t>(1, std::size_t(1.0 / fraction + 0.5));
    std::size_t written = 0;
    for (std::size_t n = 0; n < files; n += step) {
        const std::size_t folder = n / kFilesPerFolder;
        const fs::path dir =
            tree / fmt::format("area{:02}", folder % 40) / fmt::format("part{:04}", folder);
        fs::create_directories(dir);
        const std::string name =
            bench::word_of(n + 24 * 24) + kExtensions[n % std::size(kExtensions)];
        std::ofstream(dir / name, std::ios::binary) << vocabulary.file_text(n);
        ++written;
    }
    std::ofstream(done) << written << "\n";
    std::fprintf(stderr, "wrote %zu files into %s\n", written, tree.c_str());
    return tree;
}

// Queries of one to three words taken from the tree's own files, so that
// most have answers.
std::vector<std::string> queries_from(const fs::path& tree, std::size_t count) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(tree))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::mt19937 random(7);
    std::vector<std::string> queries;
    while (queries.size() < count && !files.empty()) {
        std::ifstream in(files[random() % files.size()]);
        std::stringstream text;
        text << in.rdbuf();
        std::vector<std::string> words;
        std::string word;
        for (char c : text.str() + " ") {
            if (std::isalpha(static_cast<unsigned char>(c))) {
                word += c;
            } else {
                if (word.size() >= 5 && word.size() <= 14) words.push_back(word);
                word.clear();
            }
        }
        if (words.size() < 3) continue;
        const std::size_t length = 1 + random() % 3;
        const std::size_t at = random() % (words.size() - length + 1);
        std::string query;
        for (std::size_t i = 0; i < length; ++i) query += (i ? " " : "") + words[at + i];
        queries.push_back(query);
    }
    return queries;
}

std::uint64_t chunk_count(app::AppState& state) {
    auto connection = state.db->connection();
    if (!connection) return 0;
    auto counted =
        (*connection)->query_optional("SELECT count(*) FROM chunks", [](const db::Row& row) {
            return row.integer(0);
        });
    return counted && *counted ? std::uint64_t(**counted) : 0;
}

bool keyword_index_ready(app::AppState& state, std::uint64_t chunks) {
    const auto stats = state.search_engine->keyword_index_stats();
    return stats && stats->documents >= chunks;
}

struct Answer {
    double sent_ms = 0;  // after the start
    double latency_ms = 0;
    std::size_t results = 0;
    bool ok = false;
};

Answer send_search(test::Desktop& desktop, Clock::time_point start, const std::string& query,
                   const std::string& mode) {
    Answer answer;
    const auto sent = Clock::now();
    answer.sent_ms = ms_between(start, sent);
    auto reply =
        desktop.call("search", {{"query", query}, {"topK", 20u}, {"filters", {{"mode", mode}}}});
    auto result = reply.get();
    answer.latency_ms = ms_between(sent, Clock::now());
    answer.ok = result.has_value();
    if (result && result->is_array()) answer.results = result->size();
    return answer;
}

std::string percentiles(std::vector<double> values) {
    if (values.empty()) return "none";
    std::sort(values.begin(), values.end());
    auto at = [&](double q) {
        return values[std::min(values.size() - 1, std::size_t(q * double(values.size())))];
    };
    return fmt::format("p50 {:7.1f} ms  p99 {:7.1f} ms  max {:7.1f} ms  ({} searches)", at(0.5),
                       at(0.99), values.back(), values.size());
}

class Report {
  public:
    explicit Report(const fs::path& path) : out_(path, std::ios::app) {}
    template <typename... Args>
    void line(fmt::format_string<Args...> format, Args&&... args) {
        out_ << fmt::format(format, std::forward<Args>(args)...) << '\n';
        out_.flush();
    }

  private:
    std::ofstream out_;
};

int index_phase(const fs::path& appdata, const fs::path& tree, Report& report) {
    test::Desktop desktop(appdata);
    if (!desktop.set_up()) return 1;
    const double load_before = load_average();
    const auto started = Clock::now();
    const std::size_t events_from = desktop.events().size();
    auto added = desktop.call("add_folder", {{"path", tree.string()}}).get();
    if (!added) {
        std::fprintf(stderr, "add_folder: %s\n", added.error().message().c_str());
        return 1;
    }
    if (!desktop.wait_for(
            [](const test::RecordedEvent& event) {
                return event.name == "indexing-progress" &&
                       event.payload.value("stage", "") == "complete";
            },
            std::chrono::hours(2))) {
        std::fprintf(stderr, "the folder run did not complete\n");
        return 1;
    }
    const double indexed_s = ms_between(started, Clock::now()) / 1000;
    app::AppState& state = desktop.state();
    const std::uint64_t chunks = chunk_count(state);
    const bool warm = test::eventually([&] { return keyword_index_ready(state, chunks); },
                                       std::chrono::minutes(10));
    const double refreshed_s = ms_between(started, Clock::now()) / 1000;
    std::this_thread::sleep_for(kSettle);
    std::int64_t files = 0;
    if (auto counted = state.db->count_files()) files = *counted;
    report.line(
        "  indexed {} files, {} chunks: complete after {:.1f} s, search cache {} after {:.1f} s"
        " (load average {:.1f} before, {:.1f} after)",
        files, chunks, indexed_s, warm ? "refreshed" : "NOT refreshed", refreshed_s, load_before,
        load_average());
    report.line("  {}", bench::progress_summary(desktop.events(), events_from));
    report.line("  idle after indexing: {}", memory_text(memory_now(), chunks));
    malloc_trim(0);
    report.line("  after giving freed memory back (malloc_trim): {}",
                memory_text(memory_now(), chunks));
    return 0;
}

int watcher_batch(test::Desktop& desktop, Report& report);

int restart_phase(const fs::path& appdata, const fs::path& tree, std::size_t searches,
                  Report& report) {
    const std::vector<std::string> queries = queries_from(tree, 200 + searches);
    const double load_before = load_average();
    const auto start = Clock::now();
    test::Desktop desktop(appdata);
    if (!desktop.set_up()) return 1;
    const double setup_ms = ms_between(start, Clock::now());
    const Memory at_setup = memory_now();
    app::AppState& state = desktop.state();
    const std::uint64_t chunks = chunk_count(state);

    // The overlay's pair of searches, one after another, from the first moment.
    std::vector<double> keyword_ms, hybrid_ms;
    std::optional<double> first_with_results_ms, warm_ms;
    std::size_t next = 0, keyword_with_results = 0;
    while (true) {
        const auto now = Clock::now();
        if (!warm_ms && keyword_index_ready(state, chunks)) warm_ms = ms_between(start, now);
        if (warm_ms && now - start >= kStartupAtLeast) break;
        if (now - start > std::chrono::minutes(10)) break;
        const std::string& query = queries[next++ % 200];
        const Answer keyword = send_search(desktop, start, query, "keyword");
        keyword_ms.push_back(keyword.latency_ms);
        if (keyword.results > 0) {
            ++keyword_with_results;
            if (!first_with_results_ms)
                first_with_results_ms = keyword.sent_ms + keyword.latency_ms;
        }
        hybrid_ms.push_back(send_search(desktop, start, query, "hybrid").latency_ms);
        std::this_thread::sleep_until(now + kTypingPause);
    }
    report.line(
        "  restart (load average {:.1f} before, {:.1f} after): set-up {:.0f} ms "
        "(resident then {:.0f} MB), keyword index warm after {}, first keyword search "
        "with results answered after {}",
        load_before, load_average(), setup_ms, double(at_setup.rss) / 1e6,
        warm_ms ? fmt::format("{:.0f} ms", *warm_ms) : "never",
        first_with_results_ms ? fmt::format("{:.0f} ms", *first_with_results_ms) : "never");
    report.line("  during start-up: keyword {} ({} with results)", percentiles(keyword_ms),
                keyword_with_results);
    report.line("  during start-up: hybrid  {}", percentiles(hybrid_ms));

    std::this_thread::sleep_for(kSettle);
    const Memory idle = memory_now();
    report.line("  idle after start-up: {}", memory_text(idle, chunks));

    std::vector<double> by_mode[3];
    const char* const kModes[] = {"keyword", "hybrid", "exact"};
    const double load_searches = load_average();
    for (std::size_t i = 0; i < searches; ++i) {
        const std::size_t mode = i % 5 < 2 ? 0 : i % 5 < 4 ? 1 : 2;  // 2:2:1
        by_mode[mode].push_back(
            send_search(desktop, start, queries[200 + i], kModes[mode]).latency_ms);
    }
    std::this_thread::sleep_for(kSettle);
    const Memory after = memory_now();
    report.line("  after {} searches (load average {:.1f} before, {:.1f} after): {}, {:.2f}x idle",
                searches, load_searches, load_average(), memory_text(after, chunks),
                idle.rss ? double(after.rss) / double(idle.rss) : 0.0);
    for (int mode = 0; mode < 3; ++mode)
        report.line("    {:<7} {}", kModes[mode], percentiles(by_mode[mode]));
    // What of it the allocator only keeps: freed, not given back.
    malloc_trim(0);
    report.line("  after giving freed memory back (malloc_trim): {}",
                memory_text(memory_now(), chunks));
    return watcher_batch(desktop, report);
}

// Appends one word to 1,000 indexed files, waits for the watcher to
// report them, searches the word at once, then puts the files back.
int watcher_batch(test::Desktop& desktop, Report& report) {
    if (!test::eventually(
            [&] {
                auto slot = desktop.state().watcher->lock();
                return *slot && (*slot)->watched_count() > 0;
            },
            std::chrono::minutes(2))) {
        report.line("  watcher batch: the folder is not watched");
        return 1;
    }
    // Files the index holds, so that the watcher takes up every change.
    std::vector<fs::path> files;
    const std::vector<db::FileRow> rows = desktop.state().db->list_all_files().value();
    for (const db::FileRow& file : rows) files.emplace_back(file.path);
    constexpr std::size_t kBatch = 1000;
    std::vector<std::pair<fs::path, std::string>> changed;
    for (std::size_t i = 0; i < files.size() && changed.size() < kBatch;
         i += std::max<std::size_t>(1, files.size() / kBatch)) {
        std::ifstream in(files[i], std::ios::binary);
        changed.emplace_back(files[i], std::string(std::istreambuf_iterator<char>(in), {}));
    }
    const std::uint64_t before = desktop.reindexed_files();
    const double load = load_average();
    const auto started = Clock::now();
    for (const auto& [path, text] : changed)
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text << "\nzqbatchmark\n";
    const bool reported =
        test::eventually([&] { return desktop.reindexed_files() - before >= changed.size(); },
                         std::chrono::minutes(20));
    const double reported_s = ms_between(started, Clock::now()) / 1000;
    const Answer answer = send_search(desktop, started, "zqbatchmark", "keyword");
    report.line(
        "  watcher batch of {} changed files (load average {:.1f} before, {:.1f} after): "
        "reported after {:.1f} s{}; a keyword search then took {:.0f} ms and found {} "
        "files (of 20 asked for)",
        changed.size(), load, load_average(), reported_s, reported ? "" : " (NOT all reported)",
        answer.latency_ms, answer.results);
    const std::uint64_t restored_from = desktop.reindexed_files();
    for (const auto& [path, text] : changed)
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    test::eventually([&] { return desktop.reindexed_files() - restored_from >= changed.size(); },
                     std::chrono::minutes(20));
    return reported && answer.results > 0 ? 0 : 1;
}

// Runs this program again for one phase, its output going to `log`.
int run_phase(const std::vector<std::string>& args, const fs::path& log) {
    std::vector<std::string> full = {"/proc/self/exe"};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : full) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    char exe[4096];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0) return 1;
    exe[length] = 0;
    const int spawned = posix_spawn(&pid, exe, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return 1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

struct Options {
    fs::path work = "/tmp/quillstone_scale";
    std::size_t files = 50000;
    std::vector<double> fractions = {0.25, 0.5, 1.0};
    std::size_t searches = 400;
    bool restart_only = false;
    bool keep = false;
};

int drive(const Options& options) {
    const fs::path& work = options.work;
    fs::create_directories(work);
    std::printf("a generated tree of %zu files (load average %.1f)\n", options.files,
                load_average());
    const fs::path report_path = work / "report.txt";
    for (double fraction : options.fractions) {
        const fs::path tree = tree_of(work, options.files, fraction);
        const fs::path appdata = work / fmt::format("appdata_{:03.0f}", fraction * 100);
        if (!options.restart_only) fs::remove_all(appdata);
        fs::remove(report_path);
        const fs::path log = work / fmt::format("log_{:03.0f}.txt", fraction * 100);
        fs::remove(log);
        const std::vector<std::string> common = {
            "--appdata", appdata.string(),     "--tree",     tree.string(),
            "--report",  report_path.string(), "--searches", std::to_string(options.searches)};
        std::vector<std::string> index = {"--phase", "index"}, restart = {"--phase", "restart"};
        index.insert(index.end(), common.begin(), common.end());
        restart.insert(restart.end(), common.begin(), common.end());
        std::printf("%.0f %% of the tree (%s):\n", fraction * 100, tree.c_str());
        std::fflush(stdout);
        const int indexed = options.restart_only ? 0 : run_phase(index, log);
        const int restarted = indexed == 0 ? run_phase(restart, log) : 1;
        std::ifstream in(report_path);
        std::printf("%s", std::string(std::istreambuf_iterator<char>(in), {}).c_str());
        if (indexed != 0 || restarted != 0) {
            std::printf("  a phase failed; see %s\n", log.c_str());
            return 1;
        }
        // The disk is shared: a data folder holds about as much as its tree, twice.
        if (!options.keep) fs::remove_all(appdata);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace
}  // namespace app_lib

int main(int argc, char** argv) {
    using namespace app_lib;
    platform::bound_heap_arenas();  // as the desktop program starts
    Options options;
    fs::path appdata, tree, report;
    std::string phase;
    for (int i = 1; i < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (flag == "--restart-only" || flag == "--keep") {
            (flag == "--keep" ? options.keep : options.restart_only) = true;
            --i;
            continue;
        }
        if (i + 1 == argc) break;
        const char* value = argv[i + 1];
        if (flag == "--work") {
            options.work = value;
        } else if (flag == "--files") {
            options.files = std::strtoull(value, nullptr, 10);
        } else if (flag == "--phase") {
            phase = value;
        } else if (flag == "--appdata") {
            appdata = value;
        } else if (flag == "--tree") {
            tree = value;
        } else if (flag == "--report") {
            report = value;
        } else if (flag == "--searches") {
            options.searches = std::strtoull(value, nullptr, 10);
        } else if (flag == "--fractions") {
            options.fractions.clear();
            std::stringstream list(value);
            for (std::string item; std::getline(list, item, ',');)
                options.fractions.push_back(std::strtod(item.c_str(), nullptr));
        } else {
            std::fprintf(stderr, "unknown flag %s\n", argv[i]);
            return 2;
        }
    }
    if (phase.empty()) return drive(options);
    Report out(report);
    if (phase == "index") return index_phase(appdata, tree, out);
    if (phase == "restart") return restart_phase(appdata, tree, options.searches, out);
    std::fprintf(stderr, "unknown phase %s\n", phase.c_str());
    return 2;
}
