// The term ranker: chunks that hold any of the query's exact terms, their
// postings merged per range of chunks on several threads, a chunk kept only
// while it can still reach the front and its phrase tested only when the
// bonus could lift it there; several passes, each keeping more, until the
// visitor has enough.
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

// Candidates each thread keeps on the successive passes: the first, 256
// across all threads, suits any channel depth unless filters reject most of
// the best chunks; the last keeps all.
inline constexpr std::size_t kKeptPerThread[] = {256, 2048, 0};

// Visits the ranked chunks after skipping the first `visited`. Returns false
// when chunks left out on this pass are needed to go on.
bool rank_exact_candidates(const KeywordQuery& query, const ChunkTexts& texts,
                           const Bm25Index& index, const QueryPostings& postings,
                           const PhraseGate* gate, const SettledPhrases* settled,
                           const std::optional<runtime::CancelFlag>& cancel,
                           const ScoredChunkVisitor& visit, std::size_t keep, std::size_t& visited);

}  // namespace app_lib::search::ranking
