// Searches typed one after another while the reranker scores: four searches
// 0.3 s apart, each reranking 60 passages of a search's length with the
// reranker of its published shape (random weights) and setting the flag of the
// search it replaces, as the search command does. Prints, with the 1-minute
// load average beside each figure: a whole rerank alone; for each superseded
// search, how long after its flag was set its rerank gave the model up; and how
// long after the first key the last search had its scores.
//
// Usage: bench_rerank_stop [rounds] (default 3)
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "hub/cache_layout.h"
#include "lib/runtime.h"
#include "load_average.h"
#include "semantic/reranker/reranker.h"
#include "support/temp_dir.h"
#include "support/test_model.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using semantic::reranker::RerankerState;

constexpr int kSearches = 4;
constexpr auto kTypingPause = std::chrono::milliseconds(300);
constexpr std::size_t kPassages = 60;

double seconds(Clock::duration elapsed) {
    return std::chrono::duration<double>(elapsed).count();
}

// The reranker as the hub's cache holds it after a download.
bool place_reranker(const fs::path& models) {
    const std::string commit(40, 'b');
    const std::string repo(semantic::reranker::kRerankerRepo);
    if (!hub::RepoCache(models, repo).write_ref("main", commit)) return false;
    test::TestModelSpec spec = test::reranker_shape(8'192);
    spec.tokenizer_json = fs::path(QS_FIXTURES_DIR) / "tokenizer" / "xlmr_unigram.json";
    const fs::path snapshot = models / "models--BAAI--bge-reranker-v2-m3" / "snapshots" / commit;
    fs::create_directories(snapshot);
    return test::write_test_model(snapshot, spec).has_value();
}

// "[file name] snippet", as a search hands its hits to the reranker.
std::vector<std::string> passages() {
    static constexpr const char* kWords[] = {"orchard", "budget", "meeting", "harvest",
                                             "invoice", "garden", "river",   "report",
                                             "summer",  "ledger", "bridge",  "meadow"};
    std::vector<std::string> out;
    for (std::size_t p = 0; p < kPassages; ++p) {
        std::string text = fmt::format("[note_{:03}.txt]", p);
        for (std::size_t w = 0; text.size() < 170; ++w)
            text += std::string(" ") + kWords[(p * 7 + w * 5) % 12];
        out.push_back(std::move(text));
    }
    return out;
}

struct Search {
    runtime::CancelFlag flag;
    Clock::time_point superseded_at{};
    Clock::time_point answered_at{};
    bool scored = false;
};

void round_of_searches(const RerankerState& reranker, const std::vector<std::string>& texts) {
    std::vector<Search> searches(kSearches);
    std::vector<std::jthread> running;
    const auto first_key = Clock::now();
    for (int s = 0; s < kSearches; ++s) {
        std::this_thread::sleep_until(first_key + s * kTypingPause);
        if (s > 0) {
            searches[s - 1].superseded_at = Clock::now();
            searches[s - 1].flag.cancel();
        }
        running.emplace_back([&, s] {
            Search& search = searches[s];
            const std::string query = fmt::format("garden budget {}", s);
            search.scored =
                semantic::reranker::score_with_reranker(reranker, query, texts, search.flag.token())
                    .has_value();
            search.answered_at = Clock::now();
        });
    }
    running.clear();
    for (int s = 0; s + 1 < kSearches; ++s) {
        const Search& search = searches[s];
        const double gave_up = seconds(search.answered_at - search.superseded_at);
        std::printf("  search %d: superseded %.2f s after the first key, %s %.0f ms later\n", s + 1,
                    seconds(search.superseded_at - first_key),
                    search.scored ? "scored" : "gave the model up", gave_up * 1e3);
    }
    const Search& last = searches.back();
    std::printf("  search %d: %s %.2f s after the first key  (load average %.1f)\n", kSearches,
                last.scored ? "scored" : "gave up", seconds(last.answered_at - first_key),
                bench::load_average());
    std::fflush(stdout);
}

int run(int rounds) {
    test::TempDir data;
    const fs::path models = data.path() / "models";
    if (!place_reranker(models)) {
        std::fprintf(stderr, "the reranker could not be written\n");
        return 1;
    }
    RerankerState reranker = semantic::reranker::new_reranker_state(models, true, "balanced");
    if (auto loaded = semantic::reranker::ensure_reranker_loaded(reranker); !loaded) {
        std::fprintf(stderr, "%s\n", loaded.error().message().c_str());
        return 1;
    }
    const std::vector<std::string> texts = passages();
    std::printf("%zu passages, %d threads\n", texts.size(), omp_get_max_threads());
    for (int round = 0; round < rounds; ++round) {
        const auto started = Clock::now();
        if (!semantic::reranker::score_with_reranker(reranker, "garden budget", texts)) return 1;
        std::printf("a whole rerank: %.2f s  (load average %.1f)\n",
                    seconds(Clock::now() - started), bench::load_average());
        std::printf("four searches %lld ms apart:\n", static_cast<long long>(kTypingPause.count()));
        round_of_searches(reranker, texts);
    }
    return 0;
}

}  // namespace
}  // namespace app_lib

int main(int argc, char** argv) {
    return app_lib::run(argc > 1 ? std::atoi(argv[1]) : 3);
}
