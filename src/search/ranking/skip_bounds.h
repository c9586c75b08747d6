// The skip bounds of the term ranker's walk over posting cursors: which
// query terms' postings can be left unwalked once the floor is high enough,
// and the bound on one chunk's score while some of its counts are unknown.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "search/keyword_scoring.h"
#include "search/ranking/phrase_gate.h"
#include "search/ranking/query_postings.h"

namespace app_lib::search::ranking {

// For skipping chunks that hold only the query's weakest terms: the slots in
// order of what holding them can add to a chunk's score, and above what a
// chunk holding none but the first k of them can score (`above[k]`), the
// phrase bonus counted only where the phrase could stand; per slot also the
// idf of its query terms (summed over repeats) and how many it stands for,
// for the bound of one chunk.
struct SkipBounds {
    std::vector<std::size_t> order;
    std::vector<double> above;
    std::vector<double> slot_idf;
    std::vector<std::size_t> slot_terms;
    std::size_t term_count = 0;
    std::optional<std::size_t> phrase_slot;  // the slot every phrase holder holds
};

// Above what one chunk can score while the counts of the first `unknown`
// slots of the skip order are not known: those at ten occurrences in the
// chunk's own length, the rest at their counts. The unknown slots are learnt
// strongest first, each lowering the bound, so that a chunk is given up as
// soon as it cannot reach the floor, before its weaker terms are looked up.
class ChunkCeiling {
  public:
    // `phrase`: whether the chunk may hold the phrase, as far as is known.
    ChunkCeiling(const SkipBounds& skip, std::size_t unknown, std::span<const std::uint32_t> tf,
                 double norm, bool phrase)
        : skip_(skip), unknown_(unknown), norm_(norm), phrase_(phrase) {
        for (std::size_t i = 0; i < skip.order.size(); ++i) {
            const std::size_t s = skip.order[i];
            if (i < unknown) {
                unknown_idf_ += skip.slot_idf[s];
                unknown_terms_ += skip.slot_terms[s];
            } else {
                add(s, tf[s]);
            }
        }
    }

    bool knows_all() const { return unknown_ == 0; }
    // The strongest slot still unknown.
    std::size_t next_unknown() const { return skip_.order[unknown_ - 1]; }
    void learn(std::uint32_t count) {
        const std::size_t s = next_unknown();
        unknown_idf_ -= skip_.slot_idf[s];
        unknown_terms_ -= skip_.slot_terms[s];
        --unknown_;
        add(s, count);
    }

    double value() const {
        const double sum = known_sum_ + scoring::term_weight(unknown_idf_, 10.0, norm_);
        const double covered = sum * (0.3 + 0.7 * static_cast<double>(matched_ + unknown_terms_) /
                                                static_cast<double>(skip_.term_count));
        // A hair above, as the skip bounds are.
        return covered * (phrase_ ? 3.0 : 1.0) * (1.0 + 1e-9);
    }

  private:
    void add(std::size_t slot, std::uint32_t count) {
        if (count == 0) {
            if (slot == skip_.phrase_slot) phrase_ = false;
            return;
        }
        known_sum_ += scoring::term_weight(
            skip_.slot_idf[slot], static_cast<double>(std::min<std::uint32_t>(count, 10)), norm_);
        matched_ += skip_.slot_terms[slot];
    }

    const SkipBounds& skip_;
    std::size_t unknown_;
    double norm_;
    double known_sum_ = 0.0;
    std::size_t matched_ = 0;
    double unknown_idf_ = 0.0;
    std::size_t unknown_terms_ = 0;
    bool phrase_;
};

// `gate`: null when the phrase cannot occur.
SkipBounds skip_bounds(const KeywordQuery& query, const QueryPostings& postings,
                       const PhraseGate* gate);

}  // namespace app_lib::search::ranking
