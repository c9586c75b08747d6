// The keyword index at scale, beside SQLite FTS5 on the same chunks: a timed
// run over generated chunks of about 300 words drawn from a Zipf-distributed
// vocabulary of 200,000 words. For each corpus size it prints the index's
// build time and memory (resident growth and the index's own count), then the
// latency (p50 and p99) of the keyword ranking for rare, mid-frequency and
// very common terms, one to four terms, plain and with the last term cut to a
// prefix or misspelled (near-miss expansion), each until 180 chunks are
// ranked; and the same queries through FTS5 bm25() (OR of the terms, a
// prefix query for the cut term). Then phrases of two to four words taken
// from the chunks themselves, ours against FTS5's phrase query. Each query
// runs on our side and then on FTS5's, alternating, and both sides' hits are
// counted: their mean and the number of queries that found nothing. A query
// that finds nothing on our side while FTS5 finds rows is explained by the
// ranking's own rules: no chunk holds a query term exactly, or none that does
// covers 30 % of the query; any other case is counted as unexplained. With
// --results FILE it also writes every query's ranked chunks and scores (in
// full precision), so that two builds' rankings can be compared with diff.
//
// Usage: bench_keyword_index [--no-fts5] [--only rare|mid|common|phrase] [--results FILE]
//        [chunk counts...] (default 100000 1000000)
// FTS5 is read from the system's libsqlite3 at run time, never linked.
#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <omp.h>

#include "load_average.h"
#include "search/chunk_texts.h"
#include "search/keyword_index.h"
#include "search/keyword_ranking.h"
#include "search/query_terms.h"
#include "support/temp_dir.h"

namespace app_lib::search {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kVocabulary = 200000;
constexpr std::size_t kRankedChunks = 180;  // 3 x the deepest channel depth of 60
constexpr std::size_t kFuzzyDocuments = 400;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::uint64_t resident_bytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        std::uint64_t kib = 0;
        if (std::sscanf(line.c_str(), "VmRSS: %" SCNu64, &kib) == 1) return kib * 1024;
    }
    return 0;
}

using bench::load_average;

// Word of Zipf rank r: syllables of a permuted number, so words are unique and
// their length does not follow their frequency.
std::string word_of_rank(std::size_t rank) {
    static constexpr const char* kSyllables[] = {"ka", "lo", "mi", "ne", "pu", "ra", "si",
                                                 "to", "ve", "zu", "ba", "de", "fi", "go",
                                                 "hu", "ja", "ke", "li", "mo", "nu"};
    std::size_t value = (rank * 7919 + 13) % kVocabulary;
    std::string word;
    do {
        word += kSyllables[value % 20];
        value /= 20;
    } while (value > 0);
    return word;
}

class ZipfSampler {
  public:
    ZipfSampler() : cdf_(kVocabulary) {
        double total = 0;
        for (std::size_t r = 0; r < kVocabulary; ++r) cdf_[r] = total += 1.0 / double(r + 1);
        for (double& x : cdf_) x /= total;
    }
    template <typename Rng>
    std::size_t operator()(Rng& rng) const {
        const double u = std::uniform_real_distribution<double>(0, 1)(rng);
        return std::min<std::size_t>(
            static_cast<std::size_t>(std::lower_bound(cdf_.begin(), cdf_.end(), u) - cdf_.begin()),
            kVocabulary - 1);
    }

  private:
    std::vector<double> cdf_;
};

std::vector<db::ChunkRow> generate_chunks(std::size_t count,
                                          const std::vector<std::string>& words) {
    const ZipfSampler zipf;
    std::vector<db::ChunkRow> chunks(count);
#pragma omp parallel for schedule(static)
    for (std::size_t i = 0; i < count; ++i) {
        std::mt19937_64 rng(i * 0x9E3779B97F4A7C15ull + 1);
        const std::size_t length = 250 + rng() % 101;
        std::string& text = chunks[i].text;
        text.reserve(length * 8);
        for (std::size_t w = 0; w < length; ++w) {
            if (w) text += ' ';
            text += words[zipf(rng)];
        }
        chunks[i].id = static_cast<std::int64_t>(i + 1);
    }
    return chunks;
}

// ---- SQLite FTS5 through dlopen, so that the system SQLite never meets the
// SQLCipher the core links.
class Fts5 {
  public:
    Fts5() {
        handle_ = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        if (!handle_) return;
        load(open_, "sqlite3_open");
        load(close_, "sqlite3_close");
        load(exec_, "sqlite3_exec");
        load(prepare_, "sqlite3_prepare_v2");
        load(bind_text_, "sqlite3_bind_text");
        load(step_, "sqlite3_step");
        load(reset_, "sqlite3_reset");
        load(finalize_, "sqlite3_finalize");
        load(errmsg_, "sqlite3_errmsg");
    }
    ~Fts5() {
        if (db_) close_(db_);
        if (handle_) dlclose(handle_);
    }
    bool available() const { return handle_ && open_ && step_; }

    bool build(const std::filesystem::path& file, const std::vector<db::ChunkRow>& chunks) {
        if (open_(file.c_str(), &db_) != 0) return false;
        if (!exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                  "CREATE VIRTUAL TABLE chunks USING fts5(text); BEGIN;")) {
            return false;
        }
        void* insert = nullptr;
        prepare_(db_, "INSERT INTO chunks(rowid, text) VALUES (?, ?)", -1, &insert, nullptr);
        auto* bind_int64 =
            reinterpret_cast<int (*)(void*, int, long long)>(dlsym(handle_, "sqlite3_bind_int64"));
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            bind_int64(insert, 1, static_cast<long long>(i));
            bind_text_(insert, 2, chunks[i].text.data(), static_cast<int>(chunks[i].text.size()),
                       nullptr);
            if (step_(insert) != kDone) return false;
            reset_(insert);
        }
        finalize_(insert);
        return exec("COMMIT;") &&
               prepare_(db_,
                        "SELECT rowid, bm25(chunks) FROM chunks WHERE chunks MATCH ? "
                        "ORDER BY bm25(chunks) LIMIT 180",
                        -1, &query_, nullptr) == 0;
    }

    std::size_t query(const std::string& match) {
        bind_text_(query_, 1, match.data(), static_cast<int>(match.size()), nullptr);
        std::size_t rows = 0;
        while (step_(query_) == kRow) ++rows;
        reset_(query_);
        return rows;
    }

  private:
    static constexpr int kRow = 100, kDone = 101;
    template <typename F>
    void load(F& function, const char* name) {
        function = reinterpret_cast<F>(dlsym(handle_, name));
    }
    bool exec(const char* sql) {
        if (exec_(db_, sql, nullptr, nullptr, nullptr) == 0) return true;
        std::fprintf(stderr, "fts5: %s\n", errmsg_(db_));
        return false;
    }

    void* handle_ = nullptr;
    void* db_ = nullptr;
    void* query_ = nullptr;
    int (*open_)(const char*, void**) = nullptr;
    int (*close_)(void*) = nullptr;
    int (*exec_)(void*, const char*, void*, void*, char**) = nullptr;
    int (*prepare_)(void*, const char*, int, void**, const char**) = nullptr;
    int (*bind_text_)(void*, int, const char*, int, void (*)(void*)) = nullptr;
    int (*step_)(void*) = nullptr;
    int (*reset_)(void*) = nullptr;
    int (*finalize_)(void*) = nullptr;
    const char* (*errmsg_)(void*) = nullptr;
};

// ---- Queries.

enum class Expansion { none, prefix, near_miss, phrase };

struct QueryCase {
    std::string text;  // our query
    std::string fts;   // the FTS5 match expression
};

std::vector<QueryCase> make_queries(const std::vector<std::string>& words, std::size_t first_rank,
                                    std::size_t last_rank, std::size_t terms, Expansion expansion,
                                    std::size_t count, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<QueryCase> out;
    for (std::size_t q = 0; q < count; ++q) {
        std::vector<std::string> picked;
        for (std::size_t t = 0; t < terms; ++t) {
            picked.push_back(words[first_rank + rng() % (last_rank - first_rank + 1)]);
        }
        std::vector<std::string> fts = picked;
        std::string& last = picked.back();
        if (expansion == Expansion::prefix && last.size() > 4) {
            last.resize(4);
            fts.back() = last + "*";
        } else if (expansion == Expansion::near_miss && last.size() >= 5) {
            std::swap(last[1], last[2]);
            fts.back() = last;
        }
        QueryCase query;
        for (std::size_t t = 0; t < terms; ++t) {
            query.text += (t ? " " : "") + picked[t];
            query.fts += (t ? " OR " : "") + fts[t];
        }
        out.push_back(std::move(query));
    }
    return out;
}

// Phrases of `terms` consecutive words of random chunks, as the user would
// type them and as an FTS5 phrase.
std::vector<QueryCase> make_phrases(const std::vector<db::ChunkRow>& chunks, std::size_t terms,
                                    std::size_t count, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<QueryCase> out;
    while (out.size() < count) {
        const std::string& text = chunks[rng() % chunks.size()].text;
        std::vector<std::string_view> words;
        for (std::size_t begin = 0; begin < text.size();) {
            const std::size_t end = std::min(text.find(' ', begin), text.size());
            words.emplace_back(text.data() + begin, end - begin);
            begin = end + 1;
        }
        if (words.size() < terms) continue;
        const std::size_t first = rng() % (words.size() - terms + 1);
        QueryCase query;
        for (std::size_t t = 0; t < terms; ++t) (query.text += t ? " " : "") += words[first + t];
        query.fts = "\"" + query.text + "\"";
        out.push_back(std::move(query));
    }
    return out;
}

KeywordQuery keyword_query(const Bm25Index& index, const std::string& text) {
    std::vector<std::string> terms = split_terms(text);
    const bool fuzzy = index.count_documents_with_any(terms, kFuzzyDocuments) < kFuzzyDocuments;
    const TermStats stats = index.term_stats(terms);
    return make_keyword_query(std::move(terms), stats, text, fuzzy);
}

// One search of the keyword channel as the engine runs it: statistics from the
// index, the near-miss switch, and the ranking until 180 chunks are out, kept
// in `ranked`. The texts are set up once per case: the engine's cost nothing
// to set up, where views of a million rows take a good part of a search.
void run_query(const Bm25Index& index, const ChunkTexts& texts, const std::string& text,
               std::vector<ScoredChunk>& ranked) {
    ranked.clear();
    const KeywordQuery query = keyword_query(index, text);
    rank_keyword_chunks(query, texts, &index, std::nullopt, [&](const ScoredChunk& chunk) {
        ranked.push_back(chunk);
        return ranked.size() < kRankedChunks;
    });
}

// Why a query ranked no chunk, by the ranking's rules, checked against every
// chunk that holds one of its terms exactly, each scored on its own text.
enum class Emptiness { no_exact_term, too_little_covered, unexplained };

Emptiness explain_empty(const Bm25Index& index, const std::vector<db::ChunkRow>& chunks,
                        const std::string& text) {
    const KeywordQuery query = keyword_query(index, text);
    std::vector<std::uint32_t> holders;
    for (const std::string& term : query.terms) {
        if (const auto id = index.find(term)) {
            for (Bm25Index::PostingCursor postings(index, *id); !postings.done(); postings.next())
                holders.push_back(postings.doc());
        }
    }
    if (holders.empty()) return Emptiness::no_exact_term;
    for (const std::uint32_t doc : holders) {
        if (score_chunk_text(query, chunks[doc].text)) return Emptiness::unexplained;
    }
    return Emptiness::too_little_covered;
}

struct SideFigures {
    double p50_ms = 0, p99_ms = 0;
    double mean_hits = 0;
    std::size_t empty = 0;  // queries that found nothing
};

SideFigures side_figures(std::vector<double> ms, const std::vector<std::size_t>& hits) {
    SideFigures figures;
    if (ms.empty()) return figures;
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double share) {
        return ms[std::min(ms.size() - 1, static_cast<std::size_t>(share * double(ms.size())))];
    };
    figures.p50_ms = at(0.50);
    figures.p99_ms = at(0.99);
    for (std::size_t h : hits) {
        figures.mean_hits += static_cast<double>(h) / static_cast<double>(hits.size());
        figures.empty += h == 0;
    }
    return figures;
}

struct CaseFigures {
    SideFigures ours, theirs;
    std::size_t compared = 0;                    // queries run on both sides
    std::size_t ours_only_empty[3] = {0, 0, 0};  // by Emptiness, where FTS5 found rows
};

// Each query on our side, then (for the first `fts_count`) on FTS5's; our
// rankings go to `results` when it is open, each headed by `heading`.
CaseFigures run_case(const std::vector<QueryCase>& queries, const Bm25Index& index,
                     const std::vector<db::ChunkRow>& chunks, Fts5* fts, std::size_t fts_count,
                     std::FILE* results, const std::string& heading) {
    std::vector<double> our_ms, their_ms;
    std::vector<std::size_t> our_hits, their_hits;
    std::vector<ScoredChunk> ranked;
    ranked.reserve(kRankedChunks);
    CaseFigures figures;
    const RowChunkTexts texts(chunks);
    for (std::size_t q = 0; q < queries.size(); ++q) {
        auto start = Clock::now();
        run_query(index, texts, queries[q].text, ranked);
        our_ms.push_back(seconds_since(start) * 1000.0);
        const std::size_t ours = ranked.size();
        our_hits.push_back(ours);
        if (results) {
            std::fprintf(results, "%s, query %s\n", heading.c_str(), queries[q].text.c_str());
            for (const ScoredChunk& chunk : ranked)
                std::fprintf(results, "  %zu %.17g\n", chunk.position, chunk.score);
        }
        if (!fts || q >= fts_count) continue;
        start = Clock::now();
        const std::size_t theirs = fts->query(queries[q].fts);
        their_ms.push_back(seconds_since(start) * 1000.0);
        their_hits.push_back(theirs);
        ++figures.compared;
        if (ours == 0 && theirs > 0) {
            ++figures
                  .ours_only_empty[static_cast<int>(explain_empty(index, chunks, queries[q].text))];
        }
    }
    figures.ours = side_figures(our_ms, our_hits);
    figures.theirs = side_figures(their_ms, their_hits);
    return figures;
}

void print_case(const char* name, std::size_t terms, const char* label, const CaseFigures& f) {
    std::printf(
        "%-7s %-5zu %-9s | %8.2f %8.2f %6.1f %5zu | %8.2f %8.2f %6.1f %5zu | %3zu/%-3zu %3zu %3zu "
        "%3zu\n",
        name, terms, label, f.ours.p50_ms, f.ours.p99_ms, f.ours.mean_hits, f.ours.empty,
        f.theirs.p50_ms, f.theirs.p99_ms, f.theirs.mean_hits, f.theirs.empty,
        f.ours_only_empty[0] + f.ours_only_empty[1] + f.ours_only_empty[2], f.compared,
        f.ours_only_empty[0], f.ours_only_empty[1], f.ours_only_empty[2]);
    std::fflush(stdout);
}

void run_size(std::size_t count, const std::vector<std::string>& words, bool compare_fts5,
              std::string_view only_class, std::FILE* results) {
    std::printf("\n== %zu chunks (load average %.1f, %d threads) ==\n", count, load_average(),
                omp_get_max_threads());
    auto start = Clock::now();
    const std::vector<db::ChunkRow> chunks = generate_chunks(count, words);
    std::printf("generated in %.1f s\n", seconds_since(start));

    const std::uint64_t before = resident_bytes();
    start = Clock::now();
    const Bm25Index index = bm25_corpus_stats(chunks, 0);
    const double build_s = seconds_since(start);
    malloc_trim(0);  // hand back what the build's scratch left behind
    const std::uint64_t after = resident_bytes();
    std::printf(
        "index: built in %.1f s; resident growth %.2f GB; index holds %.2f GB; "
        "%zu terms, average length %.1f words\n",
        build_s, double(after - before) / 1e9, double(index.memory_bytes()) / 1e9,
        index.unique_terms(), index.avg_doc_len());

    Fts5 fts;
    test::TempDir dir;
    bool with_fts = compare_fts5 && fts.available();
    if (with_fts) {
        start = Clock::now();
        with_fts = fts.build(dir.path() / "fts5.db", chunks);
        std::printf("fts5: built in %.1f s\n", seconds_since(start));
    } else {
        std::printf("fts5: skipped\n");
    }

    struct Class {
        const char* name;
        std::size_t first, last;
    };
    const Class classes[] = {
        {"rare", 50000, kVocabulary - 1}, {"mid", 1000, 5000}, {"common", 0, 19}};
    const std::pair<Expansion, const char*> expansions[] = {{Expansion::none, "plain"},
                                                            {Expansion::prefix, "prefix"},
                                                            {Expansion::near_miss, "near-miss"}};
    std::printf("%-7s %-5s %-9s | %8s %8s %6s %5s | %8s %8s %6s %5s | %7s %3s %3s %3s\n", "class",
                "terms", "variant", "ours p50", "p99 ms", "hits", "empty", "fts5 p50", "p99 ms",
                "hits", "empty", "ours-only empty", "nx", "cov", "?");
    Fts5* compared = with_fts ? &fts : nullptr;
    std::uint64_t seed = 1;
    for (const Class& c : classes) {
        if (!only_class.empty() && only_class != c.name) continue;
        for (std::size_t terms = 1; terms <= 4; ++terms) {
            for (const auto& [expansion, label] : expansions) {
                const auto queries =
                    make_queries(words, c.first, c.last, terms, expansion, 100, seed++);
                const std::string heading = std::to_string(count) + " chunks, " + c.name + " " +
                                            std::to_string(terms) + " " + label;
                print_case(c.name, terms, label,
                           run_case(queries, index, chunks, compared, c.first == 0 ? 10 : 30,
                                    results, heading));
            }
        }
    }
    if (only_class.empty() || only_class == "phrase") {
        for (std::size_t terms = 2; terms <= 4; ++terms) {
            const auto queries = make_phrases(chunks, terms, 100, seed++);
            const std::string heading =
                std::to_string(count) + " chunks, phrase " + std::to_string(terms);
            print_case("phrase", terms, "occurs",
                       run_case(queries, index, chunks, compared, 100, results, heading));
        }
    }
    std::printf(
        "(ours-only empty: queries that found nothing here while FTS5 found rows, of those "
        "compared; nx: no chunk holds a query term exactly; cov: no chunk holding one "
        "covers 30 %% of the query; ?: unexplained)\n");
}

}  // namespace
}  // namespace app_lib::search

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes;
    bool compare_fts5 = true;
    std::string_view only_class;
    std::FILE* results = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--no-fts5") {
            compare_fts5 = false;
        } else if (std::string_view(argv[i]) == "--results" && i + 1 < argc) {
            results = std::fopen(argv[++i], "w");
            if (!results) {
                std::fprintf(stderr, "cannot write %s\n", argv[i]);
                return 1;
            }
        } else if (std::string_view(argv[i]) == "--only" && i + 1 < argc) {
            only_class = argv[++i];
        } else {
            sizes.push_back(std::strtoull(argv[i], nullptr, 10));
        }
    }
    if (sizes.empty()) sizes = {100000, 1000000};
    std::vector<std::string> words;
    words.reserve(app_lib::search::kVocabulary);
    for (std::size_t r = 0; r < app_lib::search::kVocabulary; ++r) {
        words.push_back(app_lib::search::word_of_rank(r));
    }
    for (std::size_t size : sizes)
        app_lib::search::run_size(size, words, compare_fts5, only_class, results);
    if (results) std::fclose(results);
    return 0;
}
