/*
 * Mixes cross-encoder scores into fused search hits and reorders them. `rerank_results` builds one
 * passage per hit, has them scored, and passes the scores to `blend_reranker_scores`, which
 * matches them to hits by position. The hits must therefore stay in the same order from passages
 * to blend.
 */
#include "search/rerank_blend.h"

#include <algorithm>
#include <cmath>

#include "search/grouping.h"
#include "search/literal_answers.h"

namespace app_lib::search {

std::vector<std::string> rerank_passages(const std::vector<SearchResult>& hits) {
    std::vector<std::string> passages;
    passages.reserve(hits.size());
    for (const SearchResult& hit : hits)
        passages.push_back("[" + hit.filename + "] " + hit.chunk_text);
    return passages;
}

std::vector<SearchResult> blend_reranker_scores(std::vector<SearchResult> hits,
                                                std::span<const float> reranker_scores) {
    // Stays at minus infinity for an empty list or one of NaN scores only; the divisor is then
    // 1.0.
    double best = -INFINITY;
    for (const SearchResult& hit : hits) {
        if (!std::isnan(hit.score)) best = std::max(best, hit.score);
    }
    const double normaliser = best > 0.0 ? best : 1.0;
    // Hits beyond the shorter list keep their score as it was.
    const std::size_t blended = std::min(hits.size(), reranker_scores.size());
    for (std::size_t i = 0; i < blended; ++i) {
        // Clamped at 0; a score that is no number counts as 0 rather than
        // making the blend one.
        const double ratio = hits[i].score / normaliser;
        const double fused = ratio > 0.0 ? ratio : 0.0;
        // A hit at 0.03 with a best of 0.06 has a ratio of 0.5; a reranker score of 0.9 then gives
        // 0.2 + 0.54 = 0.74.
        hits[i].score = fused * 0.4 + static_cast<double>(reranker_scores[i]) * 0.6;
    }
    sort_by_score(hits);
    // The cross-encoder reorders files only within the places their literal
    // answers keep.
    place_literal_answers(hits);
    return hits;
}

std::vector<SearchResult> rerank_results(const semantic::reranker::RerankerState& reranker,
                                         std::string_view query, std::vector<SearchResult> hits,
                                         std::stop_token stop) {
    // A single hit has no order to change, so the model is not run.
    if (hits.size() < 2) return hits;
    const std::vector<std::string> passages = rerank_passages(hits);
    const auto scores =
        semantic::reranker::score_with_reranker(reranker, query, passages, std::move(stop));
    if (!scores) return hits;
    return blend_reranker_scores(std::move(hits), *scores);
}

}  // namespace app_lib::search
