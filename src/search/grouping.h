// Grouping per file and the final score: chunk hits folded into one hit per
// file, the best hit of each file across channels, a file's final score from
// its fused score (recency, matching chunks, category), the cap on files of
// one name family, and the stable descending sorts of hit lists.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "search/query_terms.h"
#include "search/records.h"

namespace app_lib::search {

// Highest score first; an element moves before another only when its score is
// strictly greater (equal scores keep their order). A NaN score ranks below
// every number, which keeps the order total (a plain `>` would not be).
template <typename T>
void sort_by_score(std::vector<T>& items) {
    std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) {
        if (std::isnan(a.score)) return false;
        return std::isnan(b.score) || a.score > b.score;
    });
}

// Adds what `from` holds of the query to `into`: the words and the phrase of
// either, and the better place and weight (a floor: the words both hold
// together may earn more, which the query's grading tells).
void add_holdings(LiteralMatch& into, const LiteralMatch& from);

// One hit per file, in the order of each file's first hit, each the file's
// best, with the count and locations of all its hits and what they hold of
// the query together; noise paths pushed down.
std::vector<SearchResult> group_hits_by_file(const std::vector<SearchResult>& hits);

// Best hit of each file so far, tagged with the channel that gave it.
using BestHits = std::unordered_map<std::int64_t, SearchResult>;
void keep_best_per_file(BestHits& best, const SearchResult& hit, MatchType match_type);

// What the fusion collects per file id.
struct FusionTables {
    std::unordered_map<std::int64_t, double> fused_scores;
    std::unordered_map<std::int64_t, std::uint64_t> chunk_counts;
    std::unordered_map<std::int64_t, std::vector<std::string>> locations;
};

// The file's final hit: its fused score times the recency, matching-chunk and
// category factors, with its count and locations from the tables.
SearchResult final_file_score(const SearchResult& best, const FusionTables& tables,
                              QueryIntent intent, std::chrono::system_clock::time_point now);

// The list without the hits beyond the `limit`-th of each name family.
std::vector<SearchResult> cap_per_name_family(const std::vector<SearchResult>& hits,
                                              std::size_t limit);

}  // namespace app_lib::search
