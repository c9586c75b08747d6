// The keyword statistics computed from the chunks themselves, which the
// keyword index must agree with.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/rows.h"
#include "search/keyword_scoring.h"
#include "search/query_terms.h"
#include "search/text_classes.h"

namespace app_lib::test {

// Counts chunks, not occurrences: sets on both sides make a term count once per chunk however
// often the chunk or the query repeats it. With chunk terms {a, a, b} and {b} and the query a, b,
// b, the result is a = 1 and b = 2. A term found in no chunk gets no entry.
inline search::TermStats keyword_term_stats(std::span<const db::ChunkRow> chunks,
                                            std::span<const std::string> query_terms) {
    search::TermStats stats;
    stats.chunk_count = chunks.size();
    // Leaves the remaining statistics at their defaults and avoids dividing by zero chunks below.
    if (chunks.empty()) return stats;
    std::uint64_t words = 0;
    const std::unordered_set<std::string> wanted(query_terms.begin(), query_terms.end());
    for (const db::ChunkRow& chunk : chunks) {
        // The average length comes from count_words, not from the number of split terms.
        words += search::text::count_words(chunk.text);
        const std::vector<std::string> terms = search::split_terms(chunk.text);
        const std::unordered_set<std::string> distinct(terms.begin(), terms.end());
        for (const std::string& term : wanted) {
            if (distinct.contains(term)) ++stats.document_frequency[term];
        }
    }
    stats.average_length = static_cast<double>(words) / static_cast<double>(chunks.size());
    return stats;
}

}  // namespace app_lib::test
