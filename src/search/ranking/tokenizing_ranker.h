// The ranker without a keyword index: every chunk's text tokenized and
// scored in full on the data-parallel pool, then sorted.
#pragma once

#include <optional>

#include "lib/runtime.h"
#include "search/chunk_texts.h"
#include "search/keyword_ranking.h"
#include "search/keyword_scoring.h"

namespace app_lib::search::ranking {

void rank_by_tokenizing(const KeywordQuery& query, const ChunkTexts& texts,
                        const std::optional<runtime::CancelFlag>& cancel,
                        const ScoredChunkVisitor& visit);

}  // namespace app_lib::search::ranking
