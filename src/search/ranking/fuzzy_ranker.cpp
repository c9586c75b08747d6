/*
 * Scores each chunk found in the query terms' postings and visits the kept ones only after a final
 * sort. The postings are grouped by chunk, each group is scored through an IndexDocument, and the
 * phrase test picks which of two scores counts. The buffers are shared by all chunks, so per-chunk
 * values must be refilled first.
 */
#include "search/ranking/fuzzy_ranker.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "search/ranking/candidates.h"
#include "search/ranking/index_document.h"
#include "search/ranking/phrase_gate.h"
#include "search/ranking/query_postings.h"

namespace app_lib::search::ranking {

void rank_fuzzy_candidates(const KeywordQuery& query, const ChunkTexts& texts,
                           const Bm25Index& index,
                           const std::vector<std::optional<Bm25Index::TermId>>& ids,
                           const std::optional<runtime::CancelFlag>& cancel,
                           const ScoredChunkVisitor& visit) {
    // Every posting of the query's terms, grouped by chunk.
    struct Posting {
        std::uint32_t doc;
        std::uint32_t slot;
        std::uint32_t count;
    };
    const QueryPostings terms = query_postings(index, ids);
    std::vector<Posting> postings;
    postings.reserve(terms.total);
    for (std::size_t s = 0; s < terms.distinct.size(); ++s) {
        for (Bm25Index::PostingCursor cursor(index, terms.distinct[s]); !cursor.done();
             cursor.next()) {
            postings.push_back({cursor.doc(), static_cast<std::uint32_t>(s), cursor.count()});
        }
    }
    // The main loop takes one run of equal docs per chunk. Order within a run does not matter,
    // since each posting writes to its own slot.
    std::sort(postings.begin(), postings.end(),
              [](const Posting& a, const Posting& b) { return a.doc < b.doc; });

    thread_local Verdicts verdicts;
    // Verdicts outlive a search on this thread, so those left by the last query must go before any
    // is read.
    verdicts.reset(query.terms.size());
    const PhraseGate phrase_gate(query.lowered_query, index, terms.distinct);
    IndexDocument::Expansions expansions;
    std::vector<std::uint32_t> slot_counts(terms.distinct.size());
    std::vector<std::uint32_t> counts(query.terms.size());
    std::u32string code_point_scratch;
    Bm25Index::DocumentTerms document_terms;
    std::string scratch;
    std::vector<ScoredChunk> scored;
    for (std::size_t i = 0, seen = 0; i < postings.size(); ++seen) {
        // `seen` counts chunks, not postings: the flag is read at chunks 0, 1024, 2048 and so on.
        // Stopping here visits nothing.
        if ((seen & kCancelCheckMask) == 0 && cancelled(cancel)) return;
        const std::uint32_t doc = postings[i].doc;
        std::fill(slot_counts.begin(), slot_counts.end(), 0);
        for (; i < postings.size() && postings[i].doc == doc; ++i) {
            slot_counts[postings[i].slot] = postings[i].count;
        }
        for (std::size_t j = 0; j < counts.size(); ++j) {
            const int slot = terms.slot_of_term[j];
            counts[j] = slot < 0 ? 0 : slot_counts[static_cast<std::size_t>(slot)];
        }
        IndexDocument document(query, index, counts, verdicts, expansions, code_point_scratch,
                               document_terms, doc);
        const auto parts = score_document(query, document);
        if (!parts) continue;
        // The chunk's text is consulted only when the gate neither rules the phrase out nor
        // decides it.
        const bool phrase = !phrase_gate.impossible() &&
                            phrase_gate.admits(index, doc, slot_counts) &&
                            (phrase_gate.decides() || holds_phrase(query, texts, doc, scratch));
        // Chunks arrive in ascending doc order, which the stable sort keeps among equal scores.
        scored.push_back({doc, phrase ? parts->with_phrase : parts->plain});
    }
    visit_sorted(scored, visit);
}

}  // namespace app_lib::search::ranking
