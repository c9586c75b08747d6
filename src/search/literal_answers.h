// The places that literal answers keep in a ranked list, whatever weights the
// channels carry or a cross-encoder thinks. Files that hold the query as a
// phrase come first, then those that hold every word it asks for (or a rare
// code of them), then those that hold some of its words, the more of the
// query's word weight (rarer words weigh more) the higher, and last those
// found by meaning alone. The channels' weights, recency and a cross-encoder
// order files only within each of those places. Also which of a query's
// words a chunk holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/keyword_index.h"
#include "search/keyword_scoring.h"
#include "search/records.h"

namespace app_lib::search {

// A code (a term with a digit, such as a booking or error code) is rare when
// at most this many chunks, and at most one in twenty, hold it.
inline constexpr std::uint64_t kRareCodeChunks = 5;

// The words a query asks a file to hold: its content terms (all its terms when
// none is one), each weighing as its rarity among the chunks says, and the
// phrase they make. Type words said with other words ("invoice pdf") ask for a
// type, not for a word, and are left out while other content terms remain.
class LiteralQuery {
  public:
    // `text`: the query; `without_type_words`: the query without its type
    // words, when it holds any. `index`, when given, describes the chunks
    // whose positions are asked.
    LiteralQuery(std::string_view text, std::optional<std::string_view> without_type_words,
                 const TermStats& stats, const Bm25Index* index);

    // The query's words and stats as `index` has them.
    static LiteralQuery of(const Bm25Index& index, std::string_view text,
                           std::optional<std::string_view> without_type_words = std::nullopt);

    std::size_t size() const { return words_.size(); }
    TermMask all() const;
    // Lower-cased, blanks collapsed; empty for a query of one word.
    const std::string& phrase() const { return phrase_; }
    // The bit of `term` among the query's words; 0 when it asks for no such word.
    TermMask bit(std::string_view term) const;

    // What the chunk at `position` (with the index; else its text) holds.
    LiteralMatch chunk_match(std::size_t position, std::string_view text) const;
    // Sets the rank and weight of what a hit holds.
    void grade(LiteralMatch& match) const;

  private:
    struct Word {
        std::string term;
        std::optional<Bm25Index::TermId> id;  // with the index; none when no chunk holds it
        double weight = 0.0;
        bool rare_code = false;
    };

    TermMask held(std::size_t position, std::string_view text) const;

    std::vector<Word> words_;
    double total_weight_ = 0.0;
    TermMask rare_codes_ = 0;
    std::string phrase_;  // lower-cased, blanks collapsed; empty for a query of one term
    const Bm25Index* index_;
};

// Orders `ranked` (sorted by score, best first) by literal place, keeping the
// order of files of the same place, and lowers scores as little as it takes
// to keep the list sorted by score: a place's files keep their proportions
// and score at most as the weakest file above them.
void place_literal_answers(std::vector<SearchResult>& ranked);

// The semantic channel's list (at most `limit` files) with the keyword
// channel's files that hold every word of the query in front, as strong as
// its best hit; the others are marked found by meaning alone. A list the
// semantic channel answered from keywords (without vectors) stays as it is.
std::vector<SearchResult> with_whole_query_answers(std::vector<SearchResult> semantic,
                                                   const std::vector<SearchResult>& keyword,
                                                   std::size_t limit);

}  // namespace app_lib::search
