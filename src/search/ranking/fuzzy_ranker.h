// The near-miss ranker, for queries that allow prefixes and near misses of
// their terms: the few chunks that hold a query term exactly, each scored
// in full through its index document, then sorted.
#pragma once

#include <optional>
#include <vector>

#include "lib/runtime.h"
#include "search/chunk_texts.h"
#include "search/keyword_index.h"
#include "search/keyword_ranking.h"
#include "search/keyword_scoring.h"

namespace app_lib::search::ranking {

// `ids`: per query term, its id in the index (nothing when unknown).
void rank_fuzzy_candidates(const KeywordQuery& query, const ChunkTexts& texts,
                           const Bm25Index& index,
                           const std::vector<std::optional<Bm25Index::TermId>>& ids,
                           const std::optional<runtime::CancelFlag>& cancel,
                           const ScoredChunkVisitor& visit);

}  // namespace app_lib::search::ranking
