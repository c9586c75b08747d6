// The query's terms as the index-driven rankers see them: its distinct terms
// known to the index (slots), and a chunk's exact score from the counts of
// those slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "search/keyword_index.h"
#include "search/keyword_scoring.h"

namespace app_lib::search::ranking {

// Below this many postings a second thread costs more than it saves.
inline constexpr std::size_t kParallelPostings = 1 << 15;

// The query's distinct known terms and, per query term, its place among them.
struct QueryPostings {
    std::vector<Bm25Index::TermId> distinct;
    std::vector<int> slot_of_term;
    std::size_t total = 0;
};

QueryPostings query_postings(const Bm25Index& index,
                             const std::vector<std::optional<Bm25Index::TermId>>& ids);

// A chunk's score from the counts of the query's distinct terms (`tf`, by slot).
std::optional<ScoreParts> exact_parts(const KeywordQuery& query, const QueryPostings& postings,
                                      std::span<const std::uint32_t> tf, double length);

// Above what no chunk without the phrase can score: every term at its
// highest weight (ten occurrences in a chunk of no length), all covered.
double plain_score_bound(const KeywordQuery& query);

}  // namespace app_lib::search::ranking
