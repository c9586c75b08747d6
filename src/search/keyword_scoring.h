// Keyword scoring of a chunk: a BM25 variant (k1 = 1.2, b = 0.75) that also
// rewards prefixes and near-misses of query terms, asks that a share of the
// query be covered, triples the score of a chunk holding the whole query as a
// phrase and damps very short chunks unless they match the whole query. A
// chunk that holds none of the query's terms exactly gets no score. The scorer
// reads a chunk's terms through a small document interface, so that the
// keyword index and a chunk tokenized on the fly are scored by the same
// arithmetic.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/rows.h"

namespace app_lib::search {

// The terms of one chunk; `length` counts its white-space separated words.
struct KeywordDocument {
    std::vector<std::string> terms;
    std::unordered_map<std::string, std::uint32_t> term_counts;
    double length = 0.0;
};

KeywordDocument keyword_document(std::string_view text);

// Corpus statistics of a query's terms; a term missing from the map counts 0.
struct TermStats {
    std::uint64_t chunk_count = 0;
    double average_length = 1.0;
    std::unordered_map<std::string, std::uint64_t> document_frequency;
};

// True when the lower-cased phrase occurs in the lower-cased text with no
// ASCII letter or digit right before or after it.
bool contains_whole_phrase(std::string_view text, std::string_view phrase);

// Damerau–Levenshtein distance in characters (adjacent transpositions count
// one edit); true when it is at most `max_edits`.
bool within_edit_distance(std::u32string_view a, std::u32string_view b, std::size_t max_edits);
std::u32string code_points(std::string_view text);
void to_code_points(std::string_view text, std::u32string& out);

// The characters a text holds, each code point folded onto one of 64 bits. An
// edit sets or clears at most two bits, so two texts whose sets differ in more
// than 2 × max_edits bits are surely further apart than max_edits.
std::uint64_t character_set(std::string_view text);
inline bool character_sets_close(std::uint64_t a, std::uint64_t b, std::size_t max_edits) {
    return static_cast<std::size_t>(std::popcount(a ^ b)) <= 2 * max_edits;
}

// What one search shares across all chunks it scores.
struct KeywordQuery {
    std::vector<std::string> terms;  // split_terms of the query, repeats kept
    std::vector<std::u32string> term_code_points;
    std::vector<std::uint64_t> term_characters;  // character_set of each term
    std::vector<double> idf;                     // per term
    double average_length = 1.0;
    std::string lowered_query;  // the phrase of the phrase bonus
    bool fuzzy = false;
};

KeywordQuery make_keyword_query(std::vector<std::string> terms, const TermStats& stats,
                                std::string lowered_query, bool fuzzy);

// A chunk's score without and with the phrase bonus.
struct ScoreParts {
    double plain = 0.0;
    double with_phrase = 0.0;
};

namespace scoring {

// The weight of a term that `holding` of `chunks` chunks hold: the rarer, the more.
inline double idf(double chunks, double holding) {
    return std::log((chunks - holding + 0.5) / (holding + 0.5) + 1.0);
}

inline double length_norm(double length, double average_length) {
    return 1.2 * (0.25 + 0.75 * length / average_length);
}

// A term the chunk lacks (k = 0) adds nothing: a constant for it would let a
// chunk that holds a few frequent terms of the query many times come close
// to one that holds all of them.
inline double term_weight(double idf, double k, double norm) {
    return k > 0.0 ? idf * (1.0 + 2.2 * k / (k + norm)) : 0.0;
}

// Coverage, phrase and short-chunk factors; nothing when too little of the query is covered.
// Short chunks are damped because they mostly match by chance: a title, a
// list of names. One that matches every term of a query of several did not,
// and is not damped, so that a short note holding the whole query ranks
// above long texts that each hold one of its terms many times.
inline std::optional<ScoreParts> finish(double sum, std::size_t matched, std::size_t term_count,
                                        double length) {
    if (!(sum > 0.0)) return std::nullopt;
    if (term_count > 2 && matched * 100 / term_count < 30) return std::nullopt;
    const double covered =
        sum * (0.3 + 0.7 * static_cast<double>(matched) / static_cast<double>(term_count));
    const bool whole_query = term_count >= 2 && matched == term_count;
    const double damping = whole_query     ? 1.0
                           : length < 20.0 ? 0.15
                           : length < 40.0 ? 0.4
                           : length < 60.0 ? 0.7
                                           : 1.0;
    return ScoreParts{covered * damping, covered * 3.0 * damping};
}

// Byte-length window of near misses of a term of `bytes` bytes: 1 up to 8
// bytes, 2 beyond.
inline std::size_t max_edits(std::size_t bytes) {
    return bytes <= 8 ? 1 : 2;
}

}  // namespace scoring

// Scores a document. `Document` answers, for query term j:
//   std::uint32_t count(std::size_t j)            occurrences of the term itself
//   std::uint64_t prefix_count(std::size_t j)     occurrences of longer terms it begins
//   std::uint64_t near_count(std::size_t j, std::size_t max_edits)
//                                                 occurrences of terms within the edit window
//   double length()
template <typename Document>
std::optional<ScoreParts> score_document(const KeywordQuery& query, Document& document) {
    const std::size_t n = query.terms.size();
    bool any_exact = false;
    for (std::size_t j = 0; j < n && !any_exact; ++j) any_exact = document.count(j) > 0;
    if (!any_exact) return std::nullopt;

    const double norm = scoring::length_norm(document.length(), query.average_length);
    double sum = 0.0;
    std::size_t matched = 0;
    for (std::size_t j = 0; j < n; ++j) {
        double k = 0.0;
        const std::size_t bytes = query.terms[j].size();
        if (const std::uint32_t tf = document.count(j); tf > 0) {
            k = static_cast<double>(std::min<std::uint32_t>(tf, 10));
            ++matched;
        } else if (query.fuzzy && bytes >= 3) {
            if (const std::uint64_t p = document.prefix_count(j); p > 0) {
                k = 0.7 * static_cast<double>(p);
                ++matched;
            } else if (bytes >= 5) {
                if (const std::uint64_t q = document.near_count(j, scoring::max_edits(bytes));
                    q > 0) {
                    k = 0.5 * static_cast<double>(q);
                    ++matched;
                }
            }
        }
        sum += scoring::term_weight(query.idf[j], k, norm);
    }
    return scoring::finish(sum, matched, n, document.length());
}

// The full score of a chunk tokenized on the fly, phrase test included.
std::optional<double> score_chunk_text(const KeywordQuery& query, std::string_view text);

}  // namespace app_lib::search
