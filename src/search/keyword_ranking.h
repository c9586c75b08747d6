// The keyword channel's ranking of chunks: every chunk of the snapshot that
// gets a keyword score, best first (equal scores in snapshot order), handed to
// a visitor that stops the walk when it has enough. With a keyword index that
// describes the snapshot, candidates come from its posting lists and the
// costly phrase test runs only on chunks that could still reach the front of
// the list; without one, every chunk is tokenized and scored. Both ways give
// exactly the same scores and order. Texts are read only for phrase tests
// (and, without an index, for tokenizing). Scoring runs on the data-parallel pool.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>

#include "db/rows.h"
#include "lib/runtime.h"
#include "search/chunk_texts.h"
#include "search/keyword_index.h"
#include "search/keyword_scoring.h"

namespace app_lib::search {

struct ScoredChunk {
    std::size_t position = 0;  // in the chunk snapshot
    double score = 0.0;
};

// Returns false to end the walk.
using ScoredChunkVisitor = std::function<bool(const ScoredChunk&)>;

// `index`, when given, must describe the chunks of `texts`, position for
// position. A raised cancel flag ends the walk early; what was visited before
// stays visited. A chunk whose text is gone scores as if it held no phrase.
void rank_keyword_chunks(const KeywordQuery& query, const ChunkTexts& texts, const Bm25Index* index,
                         const std::optional<runtime::CancelFlag>& cancel,
                         const ScoredChunkVisitor& visit);
// The same over rows in memory.
void rank_keyword_chunks(const KeywordQuery& query, std::span<const db::ChunkRow> chunks,
                         const Bm25Index* index, const std::optional<runtime::CancelFlag>& cancel,
                         const ScoredChunkVisitor& visit);

}  // namespace app_lib::search
