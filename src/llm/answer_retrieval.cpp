/*
 * Prepares what the answer prompt and the chat need from search hits and earlier turns. The
 * functions are independent and keep no state; each walks its input once and preserves its order.
 * Citation numbers come from list position alone, so they agree with the excerpts only when both
 * are made from the same selected hits.
 */
#include "llm/answer_retrieval.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "lib/utf8.h"

namespace app_lib::llm {
namespace {

constexpr std::size_t kMaxExcerpts = 8;
constexpr std::size_t kPerFile = 2;
constexpr std::size_t kKeptWhateverScore = 5;
constexpr double kMinScore = 0.05;
constexpr std::size_t kSnippetChars = 160;
constexpr std::size_t kShortContextChars = 600;

}  // namespace

// The per-file cap comes first, then the score test, then the total limit. Hits are taken as they
// come, without sorting, so the caller's order decides which ones win.
std::vector<search::SearchResult> select_excerpt_hits(
    const std::vector<search::SearchResult>& hits) {
    std::unordered_map<std::int64_t, std::size_t> per_file;
    std::vector<search::SearchResult> selected;
    std::size_t kept_after_cap = 0;
    for (const search::SearchResult& hit : hits) {
        // A new file starts at 0 and the old count is compared, so a file's first two hits see 0
        // and 1 and pass, and the third sees 2 and is skipped.
        if (per_file[hit.file_id]++ >= kPerFile) continue;
        // Position among the hits that passed the per-file cap.
        if (kept_after_cap++ >= kKeptWhateverScore && hit.score < kMinScore) continue;
        selected.push_back(hit);
        if (selected.size() == kMaxExcerpts) break;
    }
    return selected;
}

json::OrderedJson citations_json(const std::vector<search::SearchResult>& hits) {
    json::OrderedJson citations = json::OrderedJson::array();
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const search::SearchResult& hit = hits[i];
        json::OrderedJson citation;
        citation["chunk_index"] = hit.chunk_index;
        citation["file_id"] = hit.file_id;
        citation["file_path"] = hit.file_path;
        citation["filename"] = hit.filename;
        citation["n"] = i + 1;
        citation["score"] = hit.score;
        // Cut by characters, not bytes, so the snippet never ends inside a multi-byte character.
        citation["snippet"] = std::string(utf8::char_prefix(hit.chunk_text, kSnippetChars));
        citation["source_location"] =
            hit.source_location ? json::OrderedJson(*hit.source_location) : nullptr;
        citations.push_back(std::move(citation));
    }
    return citations;
}

std::vector<std::string> pinned_names(const std::vector<search::SearchResult>& hits) {
    std::unordered_set<std::int64_t> seen;
    std::vector<std::string> names;
    // Files are told apart by id, so two files with the same name both appear, in order of first
    // hit.
    for (const search::SearchResult& hit : hits)
        if (seen.insert(hit.file_id).second) names.push_back(hit.filename);
    return names;
}

std::vector<llm::PromptTurn> answer_history(const std::vector<ChatTurn>& turns) {
    std::vector<llm::PromptTurn> kept;
    for (const ChatTurn& turn : turns) {
        // The comparison is exact: "User" would be dropped.
        if (turn.role != "user" && turn.role != "assistant") continue;
        const std::string_view content = utf8::trim_whitespace(turn.content);
        if (content.empty()) continue;
        // The trimmed view points into the turn, so the text is copied for the result.
        kept.push_back({turn.role == "user" ? llm::PromptRole::user : llm::PromptRole::assistant,
                        std::string(content)});
    }
    return kept;
}

// Counts characters over all excerpts: 599 is sparse and 600 is not. No excerpts at all gives 0
// and so the sparse budget.
AnswerBudget answer_budget(const std::vector<std::string>& excerpt_texts) {
    std::size_t total = 0;
    for (const std::string& text : excerpt_texts) total += utf8::char_count(text);
    if (total < kShortContextChars) return {.sparse = true, .max_tokens = 80, .temperature = 0.0f};
    return {.sparse = false, .max_tokens = 250, .temperature = 0.2f};
}

}  // namespace app_lib::llm
