// The phrase gate of the keyword rankers: from the keyword index alone,
// whether a chunk may hold the lower-cased query as a whole phrase, and the
// text test that settles it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "search/chunk_texts.h"
#include "search/keyword_index.h"
#include "search/keyword_scoring.h"

namespace app_lib::search::ranking {

// What a chunk's terms must include for the lower-cased query to stand in its
// text as a whole phrase: a cheap test that spares most chunks the text scan.
// Each run of word characters of the phrase comes from a run of the chunk's
// text, whose lower-cased whole is one of its terms; a side of the run that
// the phrase bounds with another character is a side of that term too, and
// two runs of the phrase with only such characters between them come from two
// adjacent runs of the text. (The combining dot that lower-casing "İ" leaves
// bounds nothing: it may come from inside a run.) A phrase that is one run of
// word characters alone is decided by the terms: it stands whole in a text
// exactly when a term the text holds as a whole run holds it with no ASCII
// letter or digit beside it, so no text is read for it.
class PhraseGate {
  public:
    using TermId = Bm25Index::TermId;

    // `query_ids` are the query's distinct known terms, whose counts in a
    // chunk the caller hands to `admits` in the same order.
    PhraseGate(std::string_view phrase, const Bm25Index& index, std::span<const TermId> query_ids);

    bool impossible() const { return impossible_; }
    // Whether admits() is the phrase test itself, so that no text need be read.
    bool decides() const { return !word_.empty(); }
    // Whether the phrase spans two runs whose adjacency the index records.
    bool has_pairs() const { return !pairs_.empty(); }
    // The query term (its place among `query_ids`) that every chunk the gate
    // admits holds, the one in fewest chunks; nothing when it asks for none.
    std::optional<std::size_t> anchor() const { return anchor_; }

    // The documents whose pair filters admit every pair of runs (bit d: document d).
    std::vector<std::uint64_t> pair_candidates(const Bm25Index& index) const;
    // Whether the pair filters let the document hold every pair of adjacent
    // runs: two bit tests per pair, which turn most chunks away.
    bool pairs_admit(const Bm25Index& index, std::size_t doc) const;
    bool admits(const Bm25Index& index, std::size_t doc,
                std::span<const std::uint32_t> query_counts) const;

  private:
    static constexpr std::size_t kMaxAlternatives = 64;
    static constexpr std::size_t kMaxPairAlternatives = 16;
    static constexpr char32_t kCombiningDotAbove = 0x307;

    struct Run {
        std::string_view text;
        bool left = false, right = false;  // bounded on that side
        // The terms it may be the whole or a side of; nothing: too many to
        // list, and `marked` has bit t set for each such term t instead.
        std::optional<std::vector<TermId>> terms;
        std::vector<std::uint64_t> marked;
    };
    // A term the chunk must hold: one of `ids`, else one marked in `marked`.
    struct TermNeed {
        std::optional<std::vector<TermId>> ids;
        std::vector<std::uint64_t> marked;
        std::vector<std::size_t> slots;  // of `ids` among the query's terms, when all are
    };

    static bool bounds(std::string_view phrase, std::size_t pos);
    static bool bounded_before(std::string_view phrase, std::size_t begin);
    static Run describe(const Bm25Index& index, std::string_view phrase, std::size_t begin,
                        std::size_t end);
    // The terms a run bounded on one side only may be: those `side` lists
    // that pass `keep`, listed or marked.
    using SideTerms = std::optional<std::vector<TermId>> (Bm25Index::*)(
        std::string_view, std::size_t, const Bm25Index::TermTest&) const;
    static void list_sides(const Bm25Index& index, Run& run, SideTerms side,
                           const Bm25Index::TermTest& keep);
    void require_term(const Run& run);
    // Two runs with only bounding characters between them.
    void require_pair(const Bm25Index& index, const Run& first, const Run& second);
    // Whether `term` holds the phrase's one word with no ASCII letter or digit beside it.
    bool holds_whole(std::string_view term) const;

    std::vector<TermNeed> terms_;
    std::vector<std::vector<std::uint64_t>> pairs_;
    std::optional<std::size_t> anchor_;
    std::string_view word_;  // the phrase, when it is one run of word characters
    bool impossible_ = false;
};

// Whether the chunk's text holds the lower-cased query as a whole phrase; a
// chunk no longer stored holds nothing.
bool holds_phrase(const KeywordQuery& query, const ChunkTexts& texts, std::size_t doc,
                  std::string& scratch);

}  // namespace app_lib::search::ranking
