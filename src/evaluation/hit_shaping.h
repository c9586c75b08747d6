// The shaping of search hits that the evaluation programs share: the
// cross-encoder's scores written over the hits, the cut of the answer context
// (one hit per file, then the soft floor), the numbered excerpts of the answer
// prompt, and the one-line texts of console and report lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "llm/prompts.h"
#include "search/records.h"
#include "semantic/reranker/reranker.h"

namespace app_lib::evaluation {

using Hits = std::vector<search::SearchResult>;

// Hits of the answer context at most.
inline constexpr std::size_t kContextCap = 8;
// Characters of an excerpt's text before it is cut.
inline constexpr std::size_t kExcerptChars = 800;

// Scores every hit's chunk text against `query` with the cross-encoder and
// writes each score over its hit's score (not blended), then sorts them best
// first (search::sort_by_score: stable, NaN last). False, with
// the hits untouched, when the reranker gives no scores.
bool rescore_with_reranker(const semantic::reranker::RerankerState& reranker,
                           std::string_view query, Hits& hits);

// The first hit of each file, in order.
Hits dedupe_by_file(Hits hits);

// Walking the hits in order: the first five stay whatever their score, later
// ones only with a score of 0.05 or more; the walk ends once `cap` stayed.
Hits apply_soft_floor(Hits hits, std::size_t cap);

// The answer context: dedupe_by_file, then apply_soft_floor with kContextCap.
Hits context_hits(Hits hits);

// One excerpt per hit, numbered from 1, its chunk text cut to kExcerptChars
// characters followed by "…" when longer.
std::vector<llm::AnswerExcerpt> build_excerpts(const Hits& hits);

// The text on one line (each line feed a blank), cut to `max` characters
// followed by "…" when longer.
std::string shorten_for_display(std::string_view text, std::size_t max);

// `count` of `total` in whole percent, an exact half to the even neighbour;
// 0 when `total` is 0.
std::string percent(std::size_t count, std::size_t total);

}  // namespace app_lib::evaluation
