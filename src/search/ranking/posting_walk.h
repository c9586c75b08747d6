// The term ranker's walk over one range of chunks: the query's posting
// cursors merged chunk by chunk, a chunk kept only while it can still reach
// the floor the threads share, the weakest terms' postings looked up rather
// than walked once their skip bounds fall below it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "search/chunk_texts.h"
#include "search/keyword_index.h"
#include "search/keyword_scoring.h"
#include "search/ranking/candidates.h"
#include "search/ranking/phrase_gate.h"
#include "search/ranking/query_postings.h"
#include "search/ranking/skip_bounds.h"

namespace app_lib::search::ranking {

// The score a chunk must reach to stay a candidate: the highest of the
// threads' lowest kept scores, once a thread keeps as many as it may.
class SharedFloor {
  public:
    double get() const { return value_.load(std::memory_order_relaxed); }
    void raise(double to) {
        double seen = get();
        while (seen < to && !value_.compare_exchange_weak(seen, to, std::memory_order_relaxed)) {
        }
    }

  private:
    std::atomic<double> value_{-1.0};
};

// What the phrase-first walk settled when it ran out of chunks: every chunk
// whose score with the phrase is above `above` holds it exactly when it is
// among `holders` (sorted), so no text need be read again for those.
struct SettledPhrases {
    double above = 0.0;
    std::vector<std::uint32_t> holders;
};

// What one pass shares across the threads that score its ranges.
struct ExactPass {
    const KeywordQuery& query;
    const ChunkTexts& texts;
    const Bm25Index& index;
    const QueryPostings& postings;
    const PhraseGate* gate;         // null when the phrase cannot occur
    const SettledPhrases* settled;  // null when the phrase-first walk did not run
    std::size_t keep;               // candidates each thread keeps; 0 keeps all
    SharedFloor& floor;
    const SkipBounds& skip;
};

// Scores the documents [begin, end) that hold at least one query term into
// `out`. With `keep` above 0, a chunk scoring below the floor is left out, and
// its phrase test is skipped when even the phrase bonus would not lift it
// there; once the floor is above what the chunks holding only the weakest
// terms can score, their postings are no longer walked, only looked up for
// the chunks the others bring. Returns the best score any left-out chunk
// could have had (-1: none).
double score_range(const ExactPass& pass, std::uint32_t begin, std::uint32_t end,
                   std::vector<Candidate>& out);

}  // namespace app_lib::search::ranking
