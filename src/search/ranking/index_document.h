// The index-document view of the near-miss ranker: a candidate chunk seen
// through the keyword index, for score_document, with the per-search memo of
// which vocabulary terms are prefixes or near misses of a query term.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "search/keyword_index.h"
#include "search/keyword_scoring.h"

namespace app_lib::search::ranking {

// Per query term and vocabulary id, what is known of that term: whether it
// begins with the query term, whether it is a near miss of it. Kept by each
// thread from one search to the next, which clears only what the last one set.
class Verdicts {
  public:
    using TermId = Bm25Index::TermId;

    void reset(std::size_t query_terms) {
        for (std::size_t j = 0; j < tables_.size(); ++j) {
            for (TermId id : touched_[j]) tables_[j][id] = 0;
            touched_[j].clear();
        }
        if (tables_.size() < query_terms) {
            tables_.resize(query_terms);
            touched_.resize(query_terms);
        }
    }
    // The table of query term `j` over a vocabulary of `size` terms.
    void size_table(std::size_t j, std::size_t size) {
        if (tables_[j].size() != size) tables_[j].assign(size, 0);
    }
    std::uint8_t& at(std::size_t j, TermId id) {
        std::uint8_t& verdict = tables_[j][id];
        if (verdict == 0) touched_[j].push_back(id);
        return verdict;
    }

  private:
    std::vector<std::vector<std::uint8_t>> tables_;
    std::vector<std::vector<TermId>> touched_;
};

// A candidate chunk seen through the index. The counts of the query's own
// terms come from the postings; the prefixes and near misses of a query term
// are counted in one walk over the chunk's terms, each vocabulary term tested
// once per search.
class IndexDocument {
  public:
    using TermId = Bm25Index::TermId;

    // Per query term: the prefix and near-miss occurrences, -1 until walked.
    struct Expansions {
        std::vector<std::int64_t> prefix, near;
    };

    IndexDocument(const KeywordQuery& query, const Bm25Index& index,
                  std::span<const std::uint32_t> counts, Verdicts& verdicts, Expansions& expansions,
                  std::u32string& scratch, Bm25Index::DocumentTerms& terms, std::size_t doc)
        : query_(query),
          index_(index),
          counts_(counts),
          verdicts_(verdicts),
          expansions_(expansions),
          scratch_(scratch),
          terms_(terms),
          doc_(doc) {
        expansions_.prefix.assign(query.terms.size(), -1);
        expansions_.near.assign(query.terms.size(), -1);
    }

    std::uint32_t count(std::size_t j) const { return counts_[j]; }
    std::uint64_t prefix_count(std::size_t j) {
        walk(j);
        return static_cast<std::uint64_t>(expansions_.prefix[j]);
    }
    // `max_edits` is always the window of the query term's length.
    std::uint64_t near_count(std::size_t j, std::size_t /*max_edits*/) {
        walk(j);
        return static_cast<std::uint64_t>(expansions_.near[j]);
    }
    double length() const { return index_.length(doc_); }

  private:
    static constexpr std::uint8_t kKnown = 1, kPrefix = 2, kNear = 4;

    // The term's head settles most terms without reading their bytes.
    bool begins_with_query_term(std::size_t j, TermId id) const;
    bool near_query_term(std::size_t j, TermId id);
    void walk(std::size_t j);

    const KeywordQuery& query_;
    const Bm25Index& index_;
    std::span<const std::uint32_t> counts_;
    Verdicts& verdicts_;
    Expansions& expansions_;
    std::u32string& scratch_;
    Bm25Index::DocumentTerms& terms_;
    bool terms_read_ = false;
    std::size_t doc_;
};

}  // namespace app_lib::search::ranking
