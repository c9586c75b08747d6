/*
 * Runs a fixed list of user-style questions against the live index and writes a Markdown report on
 * how often the wanted file is found. Each case is first matched to a database row, then probed in
 * the four search modes and, unless switched off, through the chat pipeline. The probes append to
 * one report string and raise shared counters, which the closing summary turns into rates, so the
 * summary has to come last. A failing probe leaves an error line in the report and the run goes
 * on; a failing start-up or report write gives exit status 1.
 */
#include "evaluation/stylebench.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "evaluation/answer_step.h"
#include "evaluation/hit_shaping.h"
#include "evaluation/search_probe.h"
#include "lib/utf8.h"
#include "llm/query_expansion.h"
#include "search/rerank_blend.h"

namespace app_lib::evaluation {

// Targets of one sample index: a letter, notes, spreadsheets, score parts,
// game sound effects, small images, program sources and configuration notes.
const std::array<StyleCase, 20> style_cases = {{
    {1, "Bewerbung_Anschreiben", "cover letter for the job application",
     "What did I write in my job application letter?"},
    {2, "meeting_notes.rtf", "notes from the team meeting",
     "What was decided in the last meeting?"},
    {3, "household_budget.xlsx", "monthly household expenses", "How much do I spend on rent?"},
    {4, "invoices_2023.xlsx", "list of invoices from last year",
     "Which invoices are still unpaid?"},
    {5, "Violin_II_part", "second violin sheet music", "Do I have the second violin part?"},
    {6, "Cello_part", "cello part of the quartet", "Where is the cello part of the quartet?"},
    {7, "jump.wav", "jumping sound effect", "Which sound plays when the player jumps?"},
    {8, "coin_pickup.ogg", "coin collect sound", "Do I have a sound for picking up coins?"},
    {9, "explosion.wav", "explosion sound for the game", "What explosion sounds do I have?"},
    {10, "app_icon.png", "small icon of the app", "Which image is the app's icon?"},
    {11, "avatar.jpg", "my profile picture", "Where is my profile photo?"},
    {12, "tileset.png", "tiles for the game map", "Which image holds the map tiles?"},
    {13, "request_handler.php", "php code that handles requests",
     "How does my PHP code handle incoming requests?"},
    {14, "main.rs", "rust program entry point", "What does my Rust program do when it starts?"},
    {15, "scraper.py", "python script that downloads web pages",
     "Do I have a Python script that scrapes websites?"},
    {16, "router.ts", "frontend routes", "How are the routes of my web frontend set up?"},
    {17, "nginx_notes.txt", "web server configuration notes",
     "How did I configure the web server?"},
    {18, "ssh_setup.md", "how to set up ssh keys", "How do I set up SSH keys on a new machine?"},
    {19, "wifi_config.txt", "router password and wifi settings", "What are my wifi settings?"},
    {20, "backup_plan.md", "backup routine for my computer", "How do I back up my computer?"},
}};

namespace {

namespace fs = std::filesystem;

const ToolTexts kTexts{
    .name = "stylebench",
    .db_missing_tail = "",
    .vector_warning = "[stylebench] vectors missing/empty ({})",
    .warming_line = "[stylebench] warming BM25 cache\u2026",
    .prints_profile = true,
};

// More hits are fetched than are ranked, so that reranking can lift a hit from positions 21 to 40
// into the counted 20.
constexpr std::size_t kSearchLimit = 40;
// Has to agree with the "top 20" wording of rank_text and the "Top-20" column of the summary.
constexpr std::size_t kRankedHits = 20;
constexpr std::size_t kChatLimit = 48;
constexpr std::size_t kSurfacedNameChars = 70;
constexpr std::size_t kNamedStemBytes = 4;

// A case whose file exists in the index. `number` is the position in style_cases from 1, so
// skipped cases leave gaps in the numbering; `test` points into that constant array and stays
// valid for the whole run.
struct ResolvedCase {
    std::size_t number = 0;
    const StyleCase* test = nullptr;
    std::string filename;
    std::string path;
};

// The counts nest: a target at rank 1 raises all three, one at rank 3 raises top5 and top20, and
// one at rank 12 only top20.
struct ModeHits {
    std::size_t top1 = 0, top5 = 0, top20 = 0;
};

// Numbers of cases, not of hits: a case adds at most one to each, however many chunks of its
// target were kept.
struct ChatHits {
    std::size_t retrieved = 0, named = 0;
};

// Whether the answer names the target: its name without the extension, of 4
// bytes or more, inside the answer (both lower-cased).
bool names_target(std::string_view answer, std::string_view filename) {
    const std::size_t dot = filename.rfind('.');
    const std::string_view stem =
        dot == std::string_view::npos ? filename : filename.substr(0, dot);
    // "main.rs" has the stem "main", exactly four bytes, and is looked for; the stem of "cv.pdf"
    // is too short and never counts, since two letters turn up inside many other words.
    return stem.size() >= kNamedStemBytes &&
           utf8::to_lower(answer).find(utf8::to_lower(stem)) != std::string::npos;
}

std::string yes_no(bool yes) {
    return yes ? "\u2705 yes" : "\u274c no";
}

// Holds the state of one run. The counters and the report only grow and are not reset, so each
// object is good for a single run(). The environment, handles and options are kept by reference
// and must outlive it.
class StyleRun {
  public:
    StyleRun(const ToolEnvironment& env, EvalHandles& handles, const StyleOptions& options)
        : env_(env), handles_(handles), options_(options) {}

    Status run() {
        // Resolved before anything is written, because the head of the report already states how
        // many cases there are.
        const std::vector<ResolvedCase> cases = resolve();
        write_head(cases.size());
        for (const ResolvedCase& resolved : cases) {
            progress(env_, kTexts,
                     fmt::format("[{}/{}] {}", resolved.number, cases.size(), resolved.filename));
            write_case_head(resolved);
            for (std::size_t mode = 0; mode < kSearchModes.size(); ++mode)
                search_probe(resolved, mode);
            // The option leaves out the chat probe and its summary; the hybrid and semantic search
            // probes still ask expansion() for their widened text.
            if (!options_.no_llm) chat_probe(resolved);
        }
        write_aggregate(cases.size());
        // Until here the report exists only in memory, so a run that is broken off earlier leaves
        // no new file.
        if (auto written = write_report(options_.out, report_); !written) return written;
        env_.err << '\n';
        progress(env_, kTexts, "report written \u2192 " + utf8::path_to_display(options_.out));
        progress(env_, kTexts, fmt::format("{} bytes", report_.size()));
        return {};
    }

  private:
    // Looks each case up by file id. A case without a row is dropped with a warning and does not
    // enter the totals that the rates are divided by.
    std::vector<ResolvedCase> resolve() {
        std::vector<ResolvedCase> resolved;
        for (std::size_t i = 0; i < style_cases.size(); ++i) {
            const StyleCase& test = style_cases[i];
            auto row = handles_.db->get_file_by_id(test.file_id);
            // A failed read and a missing row are treated alike: both skip the case.
            if (!row || !*row) {
                progress(env_, kTexts,
                         fmt::format("WARN: file_id {} not in DB (hint={}) \u2014 skipping",
                                     test.file_id, test.hint));
                continue;
            }
            const std::string hint = utf8::to_lower(test.hint);
            const std::string name = utf8::to_lower((*row)->filename);
            const std::string path = utf8::to_lower((*row)->path);
            // The hint only guards against ids that now belong to another file. Either name may
            // contain the other, or the path may contain the hint, so "Cello_part" accepts
            // "cello_part.pdf". A mismatch warns but keeps the case, and the probes judge it by id
            // alone.
            if (!name.contains(hint) && !hint.contains(name) && !path.contains(hint)) {
                progress(env_, kTexts,
                         fmt::format("WARN: file_id {} resolves to {}, hint says {} \u2014 using "
                                     "anyway",
                                     test.file_id, (*row)->filename, test.hint));
            }
            resolved.push_back({i + 1, &test, (*row)->filename, (*row)->path});
        }
        progress(env_, kTexts,
                 fmt::format("{} of {} test cases resolved", resolved.size(), style_cases.size()));
        return resolved;
    }

    // The model's widening of `text`, asked once per text; a failure is not
    // kept, so the next probe of the text asks again.
    std::optional<std::string> expansion(std::string_view text) {
        const std::string key(text);
        // Hybrid and semantic probes of a case pass the same search text, so the second one finds
        // the first one's widening here and saves a model call.
        if (auto cached = expansions_.find(key); cached != expansions_.end()) return cached->second;
        auto expanded = llm::hyde_expand_query(env_.runtime, handles_.llm, key);
        if (!expanded) return std::nullopt;
        return expansions_.emplace(key, std::move(*expanded)).first->second;
    }

    // Runs one mode for one case, then adds a rank line and the leading hits to the report. Hybrid
    // and semantic results are widened and reranked; keyword and exact results are judged as the
    // engine returns them.
    void search_probe(const ResolvedCase& resolved, std::size_t mode_index) {
        const search::SearchMode mode = kSearchModes[mode_index];
        const bool fused =
            mode == search::SearchMode::hybrid || mode == search::SearchMode::semantic;
        search::SearchFilters filters;
        filters.mode = mode;
        // When the widening fails, an empty optional is assigned and the probe goes on with the
        // plain search text.
        if (fused) filters.semantic_query = expansion(resolved.test->search_query);
        auto hits = handles_.search_engine->search(resolved.test->search_query, std::move(filters),
                                                   kSearchLimit);
        // An error leaves the counters alone, yet the case stays in the total, so it lowers the
        // mode's rate just as a miss does.
        if (!hits) {
            fmt::format_to(out(), "- **{}**: _ERROR: {}_\n", search::to_string(mode),
                           hits.error().message());
            return;
        }
        // The search command's blend of the cross-encoder and the fused score.
        if (fused)
            *hits = search::rerank_results(handles_.reranker, resolved.test->search_query,
                                           std::move(*hits));
        // Cut only after reranking; cutting first would fix which 20 files can be ranked at all.
        if (hits->size() > kRankedHits) hits->resize(kRankedHits);
        const auto rank = target_rank(*hits, resolved.test->file_id);
        ModeHits& counts = mode_hits_[mode_index];
        if (rank) {
            // The comparisons add 1 or 0. Any rank left after the cut lies within 20, so the third
            // counter needs no test.
            counts.top1 += *rank == 1;
            counts.top5 += *rank <= 5;
            counts.top20 += 1;
        }
        fmt::format_to(out(), "- **{}**: target rank = {}\n", search::to_string(mode),
                       rank_text(rank));
        append_top_hits(report_, *hits, resolved.test->file_id);
    }

    // Follows the chat's path for one question: hybrid search, reranking, the cut to context, then
    // the answer. It records separately whether the target reached the context and whether the
    // answer names it, which tells retrieval misses from answer misses.
    void chat_probe(const ResolvedCase& resolved) {
        report_ += "\n### AI chat test\n\n";
        const std::string question(resolved.test->ai_question);
        search::SearchFilters filters;
        filters.mode = search::SearchMode::hybrid;
        filters.semantic_query = expansion(question);
        auto hits = handles_.search_engine->search(question, std::move(filters), kChatLimit);
        if (!hits) {
            fmt::format_to(out(), "**ERROR:** {}\n\n", hits.error().message());
            return;
        }
        // Stays empty when nothing was retrieved or nothing passed the cut. Both checks further
        // down then come out as "no", while the report still shows why through the bracketed text.
        Hits kept;
        std::string answer;
        if (hits->empty()) {
            answer = "(no chunks retrieved)";
        } else {
            // The return value is not used: when no reranking was applied, the probe goes on with
            // the hits as they are.
            rescore_with_reranker(handles_.reranker, question, *hits);
            kept = context_hits(std::move(*hits));
            if (kept.empty()) {
                answer = "(no relevant chunks)";
            } else {
                auto generated =
                    generate_answer(env_.runtime, handles_.llm, question, build_excerpts(kept), {});
                // Leaves before the counters, so a case whose answer failed raises neither of
                // them, even if its target was in the context.
                if (!generated) {
                    fmt::format_to(out(), "**ERROR:** {}\n\n", generated.error().message());
                    return;
                }
                answer = std::move(*generated);
            }
        }
        const bool retrieved = std::ranges::any_of(kept, [&](const search::SearchResult& hit) {
            return hit.file_id == resolved.test->file_id;
        });
        // Without kept chunks the answer is one of the fixed texts above. The first condition
        // keeps a file called "chunks.txt" from being counted as named by "(no relevant chunks)".
        const bool named = !kept.empty() && names_target(answer, resolved.filename);
        chat_.retrieved += retrieved;
        chat_.named += named;
        fmt::format_to(out(), "- **Target retrieved into chat context:** {}\n", yes_no(retrieved));
        fmt::format_to(out(), "- **Target named in answer:** {}\n", yes_no(named));
        report_ += "- **Files surfaced to LLM:**\n";
        // Lists kept chunks, not distinct files, so a file with two kept chunks appears twice.
        for (const search::SearchResult& hit : kept) {
            fmt::format_to(out(), "   - `{}`{}\n",
                           shorten_for_display(hit.filename, kSurfacedNameChars),
                           hit.file_id == resolved.test->file_id ? " \u2190 target" : "");
        }
        fmt::format_to(out(), "\n**Answer:**\n\n```\n{}\n```\n\n", answer);
    }

    void write_head(std::size_t resolved) {
        fmt::format_to(out(), "# Quillstone User-Style Eval ({})\n\n", options_.profile);
        // This prose is fixed text. The 20 queries, the 4 modes and the cap of 2 do not follow the
        // arrays or settings in the code, so a change there needs an edit here as well.
        report_ +=
            "_20 hard-coded user-style queries against the index owner's live index. Each test "
            "case has two probes: a **search query** (what the user types in the search bar "
            "opened with Ctrl+K) and an **AI question** (what the user would ask the chat "
            "panel). The search runs all 4 modes; the chat runs the full retrieval, rerank and "
            "LLM pipeline unscoped (no file pinning), exactly as the chat panel does on a cold "
            "question._\n\n";
        report_ +=
            "**Optimizations active:** HyDE query expansion (hybrid+semantic search + chat "
            "retrieval) \u00b7 cross-encoder rerank on hybrid+semantic \u00b7 filename-cluster "
            "dedup (cap 2 per cluster) \u00b7 file-naming instruction in chat system prompt.\n\n";
        fmt::format_to(out(), "**Profile:** `{}`\n\n", options_.profile);
        fmt::format_to(out(), "**Resolved:** {} of {} test cases\n\n", resolved,
                       style_cases.size());
    }

    void write_case_head(const ResolvedCase& resolved) {
        fmt::format_to(out(), "\n---\n\n## #{} \u2014 {}\n\n", resolved.number, resolved.filename);
        fmt::format_to(out(), "- **File id:** `{}`\n", resolved.test->file_id);
        fmt::format_to(out(), "- **Path:** `{}`\n", resolved.path);
        fmt::format_to(out(), "- **User search query:** `{}`\n", resolved.test->search_query);
        fmt::format_to(out(), "- **AI chat question:** `{}`\n\n", resolved.test->ai_question);
        report_ += "### Search test\n\n";
    }

    // Divides by the number of resolved cases, not by the length of style_cases. It may run only
    // after the last probe, when the counters are complete.
    void write_aggregate(std::size_t n) {
        report_ += "\n---\n\n## Aggregate summary\n\n";
        fmt::format_to(out(), "**Total test cases run:** {}\n\n", n);
        report_ += "### Search hit rate\n\n";
        report_ += "| Mode | Top-1 | Top-5 | Top-20 |\n|------|-------|-------|--------|\n";
        for (std::size_t mode = 0; mode < kSearchModes.size(); ++mode) {
            // Rows and counters share the index of kSearchModes, the same one run() hands to
            // search_probe.
            const ModeHits& counts = mode_hits_[mode];
            fmt::format_to(out(), "| {} | {} ({}%) | {} ({}%) | {} ({}%) |\n",
                           search::to_string(kSearchModes[mode]), counts.top1,
                           percent(counts.top1, n), counts.top5, percent(counts.top5, n),
                           counts.top20, percent(counts.top20, n));
        }
        if (options_.no_llm) return;
        fmt::format_to(out(), "\n### Chat performance ({})\n\n", options_.profile);
        fmt::format_to(out(), "- Target retrieved into chat context: **{}/{}** ({}%)\n",
                       chat_.retrieved, n, percent(chat_.retrieved, n));
        fmt::format_to(out(), "- Target file named in answer: **{}/{}** ({}%)\n", chat_.named, n,
                       percent(chat_.named, n));
    }

    // Each call makes a fresh iterator onto the end of report_, so formatted text and plain += can
    // be mixed and keep their order.
    std::back_insert_iterator<std::string> out() { return std::back_inserter(report_); }

    const ToolEnvironment& env_;
    EvalHandles& handles_;
    const StyleOptions& options_;
    std::string report_;
    // Keyed by the exact text and shared by both probes, so search queries and chat questions are
    // cached side by side.
    std::map<std::string, std::string> expansions_;
    std::array<ModeHits, kSearchModes.size()> mode_hits_{};
    ChatHits chat_;
};

}  // namespace

std::variant<StyleOptions, ShowUsage> parse_style_options(std::span<const std::string> args) {
    StyleOptions options;
    // The default is set before the scan, so that a given --out replaces it.
    options.out = fs::temp_directory_path() / "stylebench_report.md";
    // Each entry holds the option's name, whether it takes a value, and what to do with it. The
    // handlers write into the local `options`, so they can be used only while this function runs.
    const std::array<OptionSpec, 3> specs = {{
        {"--out", true,
         [&](auto value) {
             if (value) options.out = fs::path(*value);
         }},
        {"--profile", true,
         [&](auto value) {
             if (value) options.profile = *value;
         }},
        {"--no-llm", false, [&](auto) { options.no_llm = true; }},
    }};
    // The empty callback means that whatever the scan hands to it is ignored.
    if (scan_arguments(args, specs, [](std::string_view) {}) == ScanOutcome::usage)
        return ShowUsage{};
    return options;
}

int stylebench_main(std::span<const std::string> args, const ToolEnvironment& env) {
    const auto parsed = parse_style_options(args);
    if (std::holds_alternative<ShowUsage>(parsed)) {
        // Showing the usage counts as success and returns before start-up, so no data folder is
        // opened and no model loaded.
        env.err << kStyleUsage << '\n';
        return 0;
    }
    const StyleOptions& options = std::get<StyleOptions>(parsed);
    auto handles = start_evaluation(env, kTexts, options.profile);
    if (!handles) return finish_run(env, fail(handles.error()));
    // The run object is a temporary that lives until finish_run has returned, while the handles
    // and options it refers to last until the end of this function.
    return finish_run(env, StyleRun(env, *handles, options).run());
}

}  // namespace app_lib::evaluation
