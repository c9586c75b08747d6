/*
 * Chooses how a keyword query is ranked and runs the passes of the exact case. Without an index
 * the texts are tokenized; with one, the query's terms are first resolved to term ids, which go to
 * the fuzzy or the exact ranker. The exact path shares its postings, phrase gate and visited count
 * among its passes, so that they form one walk for the visitor.
 */
#include "search/keyword_ranking.h"

#include <string>
#include <vector>

#include "search/ranking/fuzzy_ranker.h"
#include "search/ranking/phrase_first_ranker.h"
#include "search/ranking/phrase_gate.h"
#include "search/ranking/posting_walk.h"
#include "search/ranking/query_postings.h"
#include "search/ranking/term_ranker.h"
#include "search/ranking/tokenizing_ranker.h"

namespace app_lib::search {
namespace {

using namespace ranking;

// Exact terms only: the phrase's holders first when the phrase spans words
// the index pairs, then the term ranker's passes for the rest.
void rank_exact(const KeywordQuery& query, const ChunkTexts& texts, const Bm25Index& index,
                const std::vector<std::optional<Bm25Index::TermId>>& ids,
                const std::optional<runtime::CancelFlag>& cancel, const ScoredChunkVisitor& visit) {
    const QueryPostings postings = query_postings(index, ids);
    // None of the query's terms is in the index, so no chunk can score and the visitor is not
    // called.
    if (postings.distinct.empty()) return;
    const PhraseGate phrase_gate(query.lowered_query, index, postings.distinct);
    // A null gate tells the passes below that the phrase can't occur, and it also rules out the
    // phrase-first pass.
    const PhraseGate* gate = phrase_gate.impossible() ? nullptr : &phrase_gate;
    std::size_t visited = 0;
    SettledPhrases settled;
    const bool phrase_first = gate && gate->has_pairs();
    if (phrase_first &&
        rank_phrase_first(query, texts, index, postings, *gate, cancel, visit, visited, settled))
        return;
    // A pass that returns true ends the ranking; otherwise the next `keep` value is tried.
    // `settled` is handed on only if the phrase-first pass ran and filled it.
    for (const std::size_t keep : kKeptPerThread) {
        if (rank_exact_candidates(query, texts, index, postings, gate,
                                  phrase_first ? &settled : nullptr, cancel, visit, keep, visited))
            return;
    }
}

}  // namespace

void rank_keyword_chunks(const KeywordQuery& query, const ChunkTexts& texts, const Bm25Index* index,
                         const std::optional<runtime::CancelFlag>& cancel,
                         const ScoredChunkVisitor& visit) {
    if (query.terms.empty() || texts.size() == 0) return;
    if (!index) {
        rank_by_tokenizing(query, texts, cancel, visit);
        return;
    }
    std::vector<std::optional<Bm25Index::TermId>> ids;
    // ids[j] belongs to query.terms[j]: a term that find does not know still takes its slot, which
    // keeps the two lists in step.
    ids.reserve(query.terms.size());
    for (const std::string& term : query.terms) ids.push_back(index->find(term));
    if (query.fuzzy) {
        rank_fuzzy_candidates(query, texts, *index, ids, cancel, visit);
    } else {
        rank_exact(query, texts, *index, ids, cancel, visit);
    }
}

void rank_keyword_chunks(const KeywordQuery& query, std::span<const db::ChunkRow> chunks,
                         const Bm25Index* index, const std::optional<runtime::CancelFlag>& cancel,
                         const ScoredChunkVisitor& visit) {
    rank_keyword_chunks(query, RowChunkTexts(chunks), index, cancel, visit);
}

}  // namespace app_lib::search
