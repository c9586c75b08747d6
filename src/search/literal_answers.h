// The places that literal answers keep in a ranked list, whatever weights the
// channels carry or a cross-encoder thinks: a file whose text holds every
// content term of the query, or a rare code of it, ranks above every file
// found by meaning alone, and the files a list holds near its top (the
// keyword channel's first file, which the overlay showed first) stay among
// its first three. Also how much of a query a chunk holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "search/keyword_index.h"
#include "search/keyword_scoring.h"
#include "search/records.h"

namespace app_lib::search {

inline constexpr std::size_t kKeptPlaces = 3;

// A code (a term with a digit, such as a booking or error code) is rare when
// at most this many chunks, and at most one in twenty, hold it.
inline constexpr std::uint64_t kRareCodeChunks = 5;

// How much of a query a chunk holds literally: its content terms (all its
// terms when none is one), and whether that is the whole query: every such
// term, or a rare code of it. A chunk that holds the query as a phrase holds
// each of its terms; one that holds only function words of it holds nothing.
class QueryCoverage {
  public:
    // `index`, when given, describes the chunks whose positions are asked.
    QueryCoverage(const KeywordQuery& query, const TermStats& stats, const Bm25Index* index);

    // whole_query, plain with some content term, meaning_only with none.
    LiteralRank literal_rank(std::size_t position, std::string_view text) const;
    std::size_t terms_held(std::size_t position, std::string_view text) const;

  private:
    struct Wanted {
        std::string term;
        std::optional<Bm25Index::TermId> id;  // with the index; none when no chunk holds it
        bool rare_code = false;
    };
    // Calls `seen` with each wanted term and whether the chunk holds it, until
    // `seen` returns false.
    template <typename Seen>
    void visit(std::size_t position, std::string_view text, const Seen& seen) const;

    std::vector<Wanted> wanted_;
    const Bm25Index* index_;
};

// Reorders `ranked` (sorted by score, best first) as little as the places
// ask: files found by meaning alone that stand above a whole-query file move
// below the last one and score as it does, and files of `anchored` below
// the first places move up into them, lifted to the score they pass. The
// list stays sorted by score.
void keep_literal_answers(std::vector<SearchResult>& ranked,
                          std::span<const std::int64_t> anchored);

// The semantic channel's list (at most `limit` files) with the whole-query
// files of the keyword channel's list in front, as strong as its best hit;
// the others are marked found by meaning alone. A list the semantic channel
// answered from keywords (without vectors) stays as it is.
std::vector<SearchResult> with_whole_query_answers(std::vector<SearchResult> semantic,
                                                   const std::vector<SearchResult>& keyword,
                                                   std::size_t limit);

}  // namespace app_lib::search
