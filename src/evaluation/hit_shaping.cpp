/*
 * Turns raw search hits into what the answer prompt and the reports show. Hits can be rescored and
 * sorted first, then cut to the answer context, then copied into numbered excerpts. Order carries
 * meaning throughout: both cuts keep the earlier hits, so sorting has to come before them.
 */
#include "evaluation/hit_shaping.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "lib/utf8.h"
#include "search/grouping.h"

namespace app_lib::evaluation {
namespace {

constexpr std::size_t kKeptWhateverScore = 5;
constexpr double kScoreFloor = 0.05;
constexpr std::string_view kEllipsis = "\u2026";

}  // namespace

bool rescore_with_reranker(const semantic::reranker::RerankerState& reranker,
                           std::string_view query, Hits& hits) {
    std::vector<std::string> passages;
    passages.reserve(hits.size());
    for (const search::SearchResult& hit : hits) passages.push_back(hit.chunk_text);
    const auto scores = semantic::reranker::score_with_reranker(reranker, query, passages);
    if (!scores) return false;
    // Scores belong to hits by position, so they must be written before the sort; the smaller size
    // keeps the index inside both vectors.
    const std::size_t scored = std::min(scores->size(), hits.size());
    for (std::size_t i = 0; i < scored; ++i) hits[i].score = (*scores)[i];
    search::sort_by_score(hits);
    return true;
}

Hits dedupe_by_file(Hits hits) {
    std::unordered_set<std::int64_t> seen;
    // insert reports false in `second` for a file already seen, which marks the hit for removal.
    std::erase_if(
        hits, [&](const search::SearchResult& hit) { return !seen.insert(hit.file_id).second; });
    return hits;
}

// Position counts the incoming hits, not the kept ones. With cap 8 and scores 0.9, 0.04, 0.03,
// 0.02, 0.01, 0.04, 0.06, the first five stay, the sixth goes and the seventh stays. A cap below
// five still limits the result.
Hits apply_soft_floor(Hits hits, std::size_t cap) {
    Hits kept;
    for (std::size_t position = 0; position < hits.size() && kept.size() < cap; ++position) {
        // A NaN score fails the comparison.
        if (position < kKeptWhateverScore || hits[position].score >= kScoreFloor)
            kept.push_back(std::move(hits[position]));
    }
    return kept;
}

Hits context_hits(Hits hits) {
    return apply_soft_floor(dedupe_by_file(std::move(hits)), kContextCap);
}

std::vector<llm::AnswerExcerpt> build_excerpts(const Hits& hits) {
    std::vector<llm::AnswerExcerpt> excerpts;
    excerpts.reserve(hits.size());
    for (const search::SearchResult& hit : hits) {
        const std::string_view head = utf8::char_prefix(hit.chunk_text, kExcerptChars);
        std::string text(head);
        // Comparing byte sizes shows whether anything was cut: 800 ASCII characters stay as they
        // are, 801 become 800 and the ellipsis.
        if (head.size() < hit.chunk_text.size()) text.append(kEllipsis);
        excerpts.push_back({.filename = hit.filename,
                            .n = static_cast<std::uint32_t>(excerpts.size() + 1),
                            .text = std::move(text)});
    }
    return excerpts;
}

std::string shorten_for_display(std::string_view text, std::size_t max) {
    const std::string_view head = utf8::char_prefix(text, max);
    std::string shown(head);
    std::ranges::replace(shown, '\n', ' ');
    if (head.size() < text.size()) shown.append(kEllipsis);
    return shown;
}

// For example, 1 of 3 gives "33", 1 of 8 (12.5) gives "12" and 3 of 8 (37.5) gives "38".
std::string percent(std::size_t count, std::size_t total) {
    if (total == 0) return "0";
    // fmt rounds an exact half to the even neighbour.
    return fmt::format("{:.0f}", static_cast<double>(count) / static_cast<double>(total) * 100.0);
}

}  // namespace app_lib::evaluation
