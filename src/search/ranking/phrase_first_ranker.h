// The phrase-first ranker: the chunks that hold the whole lower-cased query
// as a phrase, visited first while their bonus keeps every other chunk
// below them.
#pragma once

#include <cstddef>
#include <optional>

#include "lib/runtime.h"
#include "search/chunk_texts.h"
#include "search/keyword_index.h"
#include "search/keyword_ranking.h"
#include "search/keyword_scoring.h"
#include "search/ranking/phrase_gate.h"
#include "search/ranking/posting_walk.h"
#include "search/ranking/query_postings.h"

namespace app_lib::search::ranking {

// The chunks that hold the whole phrase come first whenever their bonus lifts
// them above what any other chunk can score, as it does for most phrases
// that occur: the chunks the index's pair filters admit are scored as if they
// held it, without a walk over the postings of every term, and their texts
// are read best first, only as far as the walk goes. Visits them while that
// holds; returns false when chunks without the phrase are needed to go on,
// with what it learnt of the phrase in `settled`.
bool rank_phrase_first(const KeywordQuery& query, const ChunkTexts& texts, const Bm25Index& index,
                       const QueryPostings& postings, const PhraseGate& gate,
                       const std::optional<runtime::CancelFlag>& cancel,
                       const ScoredChunkVisitor& visit, std::size_t& visited,
                       SettledPhrases& settled);

}  // namespace app_lib::search::ranking
