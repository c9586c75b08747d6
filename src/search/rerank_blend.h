// The rerank blend: the cross-encoder's judgement of each hit mixed with the
// hit's fused score, and the list sorted again. Without a reranker the list
// keeps its order and scores.
#pragma once

#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "search/records.h"
#include "semantic/reranker/reranker.h"

namespace app_lib::search {

// "[filename] snippet", one per hit, in list order.
std::vector<std::string> rerank_passages(const std::vector<SearchResult>& hits);

// Each hit with a reranker score gets 0.6 × that score plus 0.4 × its score
// over the best score (clamped at 0, a NaN score counting as 0; over 1.0 when
// the best is not above 0); then the list is sorted stably, best first, and
// its literal answers keep their places (see place_literal_answers).
std::vector<SearchResult> blend_reranker_scores(std::vector<SearchResult> hits,
                                                std::span<const float> reranker_scores);

// A superseded search (`stop`) keeps its fused order.
std::vector<SearchResult> rerank_results(const semantic::reranker::RerankerState& reranker,
                                         std::string_view query, std::vector<SearchResult> hits,
                                         std::stop_token stop = {});

}  // namespace app_lib::search
