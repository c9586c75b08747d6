#include "search/ranking/skip_bounds.h"

#include <numeric>

namespace app_lib::search::ranking {

SkipBounds skip_bounds(const KeywordQuery& query, const QueryPostings& postings,
                       const PhraseGate* gate) {
    // Each term at most at its weight of ten occurrences in a chunk of no
    // length; a term the chunk lacks adds exactly its weight of none.
    const double norm = scoring::length_norm(0.0, query.average_length);
    const std::size_t slots = postings.distinct.size();
    std::vector<double> gain(slots, 0.0);
    for (std::size_t j = 0; j < query.terms.size(); ++j) {
        if (const int slot = postings.slot_of_term[j]; slot >= 0) {
            gain[static_cast<std::size_t>(slot)] += scoring::term_weight(query.idf[j], 10.0, norm) -
                                                    scoring::term_weight(query.idf[j], 0.0, norm);
        }
    }
    SkipBounds bounds;
    bounds.slot_idf.assign(slots, 0.0);
    bounds.slot_terms.assign(slots, 0);
    for (std::size_t j = 0; j < query.terms.size(); ++j) {
        if (const int slot = postings.slot_of_term[j]; slot >= 0) {
            bounds.slot_idf[static_cast<std::size_t>(slot)] += query.idf[j];
            ++bounds.slot_terms[static_cast<std::size_t>(slot)];
        }
    }
    bounds.term_count = query.terms.size();
    if (gate) bounds.phrase_slot = gate->anchor();
    bounds.order.resize(slots);
    std::iota(bounds.order.begin(), bounds.order.end(), std::size_t{0});
    std::stable_sort(bounds.order.begin(), bounds.order.end(),
                     [&](std::size_t a, std::size_t b) { return gain[a] < gain[b]; });
    std::vector<bool> held(slots, false);
    for (std::size_t k = 0; k <= slots; ++k) {
        if (k > 0) held[bounds.order[k - 1]] = true;
        double sum = 0.0;
        std::size_t matched = 0;
        for (std::size_t j = 0; j < query.terms.size(); ++j) {
            const int slot = postings.slot_of_term[j];
            const bool holds = slot >= 0 && held[static_cast<std::size_t>(slot)];
            matched += holds;
            sum += scoring::term_weight(query.idf[j], holds ? 10.0 : 0.0, norm);
        }
        const double covered = sum * (0.3 + 0.7 * static_cast<double>(matched) /
                                                static_cast<double>(query.terms.size()));
        // Without the term every phrase holder holds, a chunk cannot hold it.
        const bool phrase = gate && (!gate->anchor() || held[*gate->anchor()]);
        // A hair above, so that rounding in a chunk's own sum never crosses it.
        bounds.above.push_back(covered * (phrase ? 3.0 : 1.0) * (1.0 + 1e-9));
    }
    return bounds;
}

}  // namespace app_lib::search::ranking
