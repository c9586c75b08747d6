/*
 * Counts, for one chunk, the occurrences of terms that begin with or nearly match a query term.
 * The first count asked for a query term triggers one walk that fills both, and verdicts on
 * vocabulary terms carry over to later chunks.
 */
#include "search/ranking/index_document.h"

namespace app_lib::search::ranking {

bool IndexDocument::begins_with_query_term(std::size_t j, TermId id) const {
    const std::string& wanted = query_.terms[j];
    return index_.term_head(id).first == wanted[0] && index_.term_size(id) >= wanted.size() &&
           index_.term(id).starts_with(wanted);
}

bool IndexDocument::near_query_term(std::size_t j, TermId id) {
    const std::string& wanted = query_.terms[j];
    const std::size_t max_edits = scoring::max_edits(wanted.size());
    const std::size_t size = index_.term_size(id);
    const std::size_t gap = size > wanted.size() ? size - wanted.size() : wanted.size() - size;
    // Both tests work without the term's code points, which are decoded only when neither rules it
    // out.
    if (gap > max_edits ||
        !character_sets_close(index_.term_characters(id), query_.term_characters[j], max_edits))
        return false;
    to_code_points(index_.term(id), scratch_);
    return within_edit_distance(scratch_, query_.term_code_points[j], max_edits);
}

void IndexDocument::walk(std::size_t j) {
    if (expansions_.prefix[j] >= 0) return;
    // Near misses count only for terms of five bytes or more.
    const bool with_near = query_.terms[j].size() >= 5;
    // The table must cover the whole vocabulary before at() indexes it by term id.
    verdicts_.size_table(j, index_.unique_terms());
    std::int64_t prefix = 0, near = 0;
    if (!terms_read_) index_.document_terms(doc_, terms_);
    terms_read_ = true;
    const std::vector<TermId>& terms = terms_.ids;
    for (std::size_t k = 0; k < terms.size(); ++k) {
        std::uint8_t& v = verdicts_.at(j, terms[k]);
        if (v == 0) {
            // kKnown keeps even a double no from being 0, which would mean untested: neither gives
            // 1, prefix alone 3, both 7.
            v = kKnown | (begins_with_query_term(j, terms[k]) ? kPrefix : 0) |
                (with_near && near_query_term(j, terms[k]) ? kNear : 0);
        }
        if (v & (kPrefix | kNear)) {
            const std::uint32_t n = terms_.counts[k];
            // The two counts overlap: a term that is both, occurring 3 times, adds 3 to each.
            if (v & kPrefix) prefix += n;
            if (v & kNear) near += n;
        }
    }
    expansions_.prefix[j] = prefix;
    expansions_.near[j] = near;
}

}  // namespace app_lib::search::ranking
