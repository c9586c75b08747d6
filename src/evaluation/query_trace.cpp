/*
 * Carries one question through the answer pipeline in a straight line and writes each stage's
 * outcome into one growing string. The widened question is used for retrieval alone; reranking and
 * the answer work on the question as typed. Finding nothing, or keeping nothing, returns the trace
 * so far as a success, while a search or answer error returns only the error.
 */
#include "evaluation/query_trace.h"

#include <chrono>
#include <iterator>

#include <fmt/format.h>

#include "evaluation/answer_step.h"
#include "evaluation/hit_shaping.h"
#include "llm/query_expansion.h"

namespace app_lib::evaluation {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kCandidates = 32;
constexpr std::size_t kPreviewChars = 160;

long long whole_ms(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// One answer line per line of the answer; a carriage return before a line
// feed is dropped and a final line feed starts no line.
void append_answer_lines(std::string& trace, std::string_view answer) {
    while (!answer.empty()) {
        const std::size_t end = answer.find('\n');
        std::string_view line = answer.substr(0, end);
        // The carriage return goes only when a line feed ended this line, so "a\r\nb" gives "a"
        // and "b", while a last line without a line feed keeps its own.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        fmt::format_to(std::back_inserter(trace), "    {}\n", line);
        if (end == std::string_view::npos) break;
        answer.remove_prefix(end + 1);
    }
}

}  // namespace

Result<QueryTrace> trace_query(const std::string& question,
                               const std::vector<llm::PromptTurn>& history,
                               const EvalHandles& handles, runtime::Runtime& runtime,
                               bool chunks_only) {
    QueryTrace trace;
    // The iterator appends to trace.text itself, so formatted pieces and the plain += below land
    // in the order they run.
    const auto out = std::back_inserter(trace.text);
    const std::string expanded = llm::expand_question(question);
    if (expanded != question)
        fmt::format_to(out, "  expansion: '{}' \u2192 '{}'\n", question, expanded);

    search::SearchFilters filters;
    filters.mode = search::SearchMode::semantic;
    filters.no_auto_type_filter = true;
    const Clock::time_point retrieval_start = Clock::now();
    auto candidates = handles.search_engine->search(expanded, std::move(filters), kCandidates);
    if (!candidates) return fail(candidates.error());
    fmt::format_to(out, "  retrieval: {} candidates in {} ms\n", candidates->size(),
                   whole_ms(retrieval_start));
    if (candidates->empty()) {
        trace.text +=
            "  (nothing returned by retrieval \u2014 index may be empty for this topic)\n";
        return trace;
    }

    const Clock::time_point rerank_start = Clock::now();
    // front() below needs at least one candidate, which the early return above ensures.
    if (rescore_with_reranker(handles.reranker, question, *candidates)) {
        fmt::format_to(out, "  rerank: applied in {} ms (top score {:.4f})\n",
                       whole_ms(rerank_start), candidates->front().score);
    } else {
        trace.text += "  rerank: skipped (Lite profile or load failure)\n";
    }

    // The candidates are moved away here; from now on only the kept hits may be read.
    const Hits kept = context_hits(std::move(*candidates));
    if (kept.empty()) {
        trace.text += "  (no candidates passed the soft floor)\n";
        return trace;
    }
    fmt::format_to(out, "  \u2500\u2500 kept {} chunks \u2500\u2500\n", kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const search::SearchResult& hit = kept[i];
        fmt::format_to(out, "    [{}] score={:.4f}  {}  ({})\n", i + 1, hit.score, hit.filename,
                       search::to_string(hit.match_type));
        fmt::format_to(out, "          \u201c{}\u201d\n",
                       shorten_for_display(hit.chunk_text, kPreviewChars));
    }
    // Leaving here keeps trace.answer empty, which tells the caller that no model was asked.
    if (chunks_only) return trace;

    // The earlier turns reach only the model; they have no influence on retrieval or reranking.
    auto answer =
        generate_chat_answer(runtime, handles.llm, history, question, build_excerpts(kept));
    if (!answer) return fail(answer.error());
    trace.text += "  \u2500\u2500 LLM answer \u2500\u2500\n";
    // The lines are copied out before the answer is moved into the result on the next line.
    append_answer_lines(trace.text, *answer);
    trace.answer = std::move(*answer);
    return trace;
}

}  // namespace app_lib::evaluation
