/*
 * Turns text into counted terms, compares terms by edit distance and scores one chunk's text
 * against a prepared query. make_keyword_query computes the per-term data once, so that scoring
 * many chunks does not repeat it. score_chunk_text tokenizes the text into a KeywordDocument, lets
 * score_document read it through TextDocument, and then picks the score with or without the
 * phrase.
 */
#include "search/keyword_scoring.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "search/query_terms.h"
#include "search/text_classes.h"

namespace app_lib::search {
namespace {

// The term list of a keyword document, counted as it grows.
struct CountingSink {
    KeywordDocument& document;
    bool contains(std::string_view term) const {
        return document.term_counts.contains(std::string(term));
    }
    // `terms` keeps repeated terms in text order while `term_counts` adds them up, so both must be
    // updated together.
    void add(std::string_view term) {
        document.terms.emplace_back(term);
        ++document.term_counts[document.terms.back()];
    }
};

// A term equal to the prefix passes too. With "run" twice and "runner" once, prefix_count for
// "run" is therefore 3.
bool starts_longer_term(std::string_view term, std::string_view prefix) {
    return term.size() >= prefix.size() && term.starts_with(prefix);
}

// A document tokenized from the chunk text.
class TextDocument {
  public:
    TextDocument(const KeywordQuery& query, const KeywordDocument& document)
        : query_(query), document_(document) {}

    std::uint32_t count(std::size_t j) const {
        const auto it = document_.term_counts.find(query_.terms[j]);
        return it == document_.term_counts.end() ? 0 : it->second;
    }
    std::uint64_t prefix_count(std::size_t j) const {
        std::uint64_t total = 0;
        for (const auto& [term, n] : document_.term_counts) {
            if (starts_longer_term(term, query_.terms[j])) total += n;
        }
        return total;
    }
    std::uint64_t near_count(std::size_t j, std::size_t max_edits) const {
        std::uint64_t total = 0;
        const std::string& wanted = query_.terms[j];
        for (const auto& [term, n] : document_.term_counts) {
            const std::size_t gap = term.size() > wanted.size() ? term.size() - wanted.size()
                                                                : wanted.size() - term.size();
            if (gap <= max_edits &&
                within_edit_distance(code_points(term), query_.term_code_points[j], max_edits)) {
                total += n;
            }
        }
        return total;
    }
    double length() const { return document_.length; }

  private:
    const KeywordQuery& query_;
    const KeywordDocument& document_;
};

}  // namespace

KeywordDocument keyword_document(std::string_view text) {
    KeywordDocument document;
    CountingSink sink{document};
    std::string scratch;
    for_each_term(text, sink, scratch);
    // The length is the text's word count, which need not equal the number of terms collected
    // above.
    document.length = static_cast<double>(text::count_words(text));
    return document;
}

bool contains_whole_phrase(std::string_view text, std::string_view phrase) {
    if (phrase.empty()) return false;
    std::size_t from = 0;
    while (true) {
        const std::size_t found = text.find(phrase, from);
        if (found == std::string_view::npos) return false;
        const std::size_t end = found + phrase.size();
        // Only ASCII letters and digits beside the match spoil it. In "concat cat" the phrase
        // "cat" is first found at 3, after an 'n', and refused; the search resumes at 4 and
        // accepts the match at 7.
        const bool open =
            found == 0 || !text::is_ascii_alphanumeric(static_cast<unsigned char>(text[found - 1]));
        const bool closed = end == text.size() ||
                            !text::is_ascii_alphanumeric(static_cast<unsigned char>(text[end]));
        if (open && closed) return true;
        char32_t cp;
        // Moves on by one whole character rather than the phrase's length, so a match that
        // overlaps the refused one is still found.
        from = found + text::decode(text, found, cp);
        if (from >= text.size()) return false;
    }
}

void to_code_points(std::string_view text, std::u32string& out) {
    out.clear();
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp;
        pos += text::decode(text, pos, cp);
        out.push_back(cp == text::kInvalid ? char32_t{0xFFFD} : cp);
    }
}

std::uint64_t character_set(std::string_view text) {
    std::uint64_t set = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp;
        pos += text::decode(text, pos, cp);
        if (cp == text::kInvalid) cp = 0xFFFD;
        // Characters share bits: 'a' (97) and '!' (33) both set bit 33. A clear bit proves that a
        // character is absent, but a set bit does not prove that it is present.
        set |= std::uint64_t{1} << (cp & 63);
    }
    return set;
}

std::u32string code_points(std::string_view text) {
    std::u32string out;
    to_code_points(text, out);
    return out;
}

namespace {

// Every edit changes a histogram of the characters by at most 2 (a
// transposition by 0), so a far histogram rules the pair out cheaply.
bool histograms_close(std::u32string_view a, std::u32string_view b, std::size_t max_edits) {
    std::array<int, 64> counts{};
    // Folding characters into 64 buckets can only shrink the distance, so a pair within reach is
    // not refused. "cat" and "cut" differ by 2, which one edit allows.
    for (char32_t c : a) ++counts[c & 63];
    for (char32_t c : b) --counts[c & 63];
    std::size_t distance = 0;
    for (int count : counts) distance += static_cast<std::size_t>(count < 0 ? -count : count);
    return distance <= 2 * max_edits;
}

}  // namespace

bool within_edit_distance(std::u32string_view a, std::u32string_view b, std::size_t max_edits) {
    const std::size_t n = a.size(), m = b.size();
    if ((n > m ? n - m : m - n) > max_edits || !histograms_close(a, b, max_edits)) return false;
    // Lowrance–Wagner: the unrestricted distance, with a table one row and
    // column wider on each side; `last_row` remembers where each character of
    // `a` was seen last. Short words keep the table on the stack.
    constexpr std::size_t kSmall = 32;
    // No real distance exceeds the longer length, so n + m in the border cells keeps them from
    // winning the minimum.
    const std::size_t infinity = n + m;
    const std::size_t width = m + 2;
    std::array<std::size_t, (kSmall + 2) * (kSmall + 2)> small_table;
    std::vector<std::size_t> large_table;
    std::size_t* d = small_table.data();
    if (n > kSmall || m > kSmall) {
        large_table.resize((n + 2) * width);
        d = large_table.data();
    }
    auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return d[i * width + j]; };
    at(0, 0) = infinity;
    for (std::size_t i = 0; i <= n; ++i) {
        at(i + 1, 0) = infinity;
        at(i + 1, 1) = i;
    }
    for (std::size_t j = 0; j <= m; ++j) {
        at(0, j + 1) = infinity;
        at(1, j + 1) = j;
    }
    std::vector<std::pair<char32_t, std::size_t>> last_row;
    last_row.reserve(n);
    auto row_of = [&](char32_t c) -> std::size_t {
        for (const auto& [seen, row] : last_row) {
            if (seen == c) return row;
        }
        // Row 0 stands for a character not yet seen in `a`. It leads to a border cell holding
        // `infinity`, which rules the transposition out.
        return 0;
    };
    for (std::size_t i = 1; i <= n; ++i) {
        std::size_t last_match_column = 0;
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t i1 = row_of(b[j - 1]);
            // Must be read before a match at column j updates last_match_column; otherwise j - j1
            // - 1 would wrap around below zero.
            const std::size_t j1 = last_match_column;
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            if (cost == 0) last_match_column = j;
            // The four choices are match or substitution, insertion, deletion, and transposition
            // with the edits between the swapped characters. For "ab" and "ba" the last cell has
            // i1 = 1 and j1 = 1, so the transposition costs 0 + 0 + 1 + 0 = 1 where the others
            // cost 2.
            at(i + 1, j + 1) = std::min({at(i, j) + cost, at(i + 1, j) + 1, at(i, j + 1) + 1,
                                         at(i1, j1) + (i - i1 - 1) + 1 + (j - j1 - 1)});
        }
        // The row is recorded after its columns are done, so row_of returns an earlier row and i -
        // i1 - 1 can't wrap.
        const auto seen = std::find_if(last_row.begin(), last_row.end(),
                                       [&](const auto& entry) { return entry.first == a[i - 1]; });
        if (seen == last_row.end()) {
            last_row.emplace_back(a[i - 1], i);
        } else {
            seen->second = i;
        }
    }
    return at(n + 1, m + 1) <= max_edits;
}

KeywordQuery make_keyword_query(std::vector<std::string> terms, const TermStats& stats,
                                std::string lowered_query, bool fuzzy) {
    KeywordQuery query;
    const auto chunks = static_cast<double>(stats.chunk_count);
    // Each pass appends one entry per list, so index j means the same term in all of them. A term
    // missing from the statistics gets a document frequency of 0.
    for (const std::string& term : terms) {
        const auto found = stats.document_frequency.find(term);
        const double df =
            found == stats.document_frequency.end() ? 0.0 : static_cast<double>(found->second);
        query.idf.push_back(scoring::idf(chunks, df));
        query.term_code_points.push_back(code_points(term));
        query.term_characters.push_back(character_set(term));
    }
    query.terms = std::move(terms);
    query.average_length = stats.average_length;
    query.lowered_query = std::move(lowered_query);
    query.fuzzy = fuzzy;
    return query;
}

std::optional<double> score_chunk_text(const KeywordQuery& query, std::string_view text) {
    const KeywordDocument document = keyword_document(text);
    TextDocument view(query, document);
    const auto parts = score_document(query, view);
    if (!parts) return std::nullopt;
    // The text is lowered only once a score exists, because the phrase alone can't make a chunk
    // match. The query side must already be lowered, as the comparison is bytewise.
    std::string lowered;
    text::lower_into(text, lowered);
    return contains_whole_phrase(lowered, query.lowered_query) ? parts->with_phrase : parts->plain;
}

}  // namespace app_lib::search
