/*
 * Maps query terms to slots, one per distinct term the index knows, and scores a chunk from its
 * counts by slot. The `tf` given to exact_parts must follow the order of `distinct` that
 * query_postings built.
 */
#include "search/ranking/query_postings.h"

#include <algorithm>

namespace app_lib::search::ranking {

QueryPostings query_postings(const Bm25Index& index,
                             const std::vector<std::optional<Bm25Index::TermId>>& ids) {
    QueryPostings out;
    for (const auto& id : ids) {
        if (!id) {
            // Keeps slot_of_term parallel to the query's terms. Ids 7, none, 7, 9 give distinct 7,
            // 9 and slots 0, -1, 0, 1, with the postings of 7 counted once in `total`.
            out.slot_of_term.push_back(-1);
            continue;
        }
        auto it = std::find(out.distinct.begin(), out.distinct.end(), *id);
        if (it == out.distinct.end()) {
            out.distinct.push_back(*id);
            out.total += index.doc_freq(*id);
            it = out.distinct.end() - 1;
        }
        out.slot_of_term.push_back(static_cast<int>(it - out.distinct.begin()));
    }
    return out;
}

std::optional<ScoreParts> exact_parts(const KeywordQuery& query, const QueryPostings& postings,
                                      std::span<const std::uint32_t> tf, double length) {
    const double norm = scoring::length_norm(length, query.average_length);
    double sum = 0.0;
    std::size_t matched = 0;
    for (std::size_t j = 0; j < query.terms.size(); ++j) {
        const int slot = postings.slot_of_term[j];
        const std::uint32_t count = slot < 0 ? 0 : tf[static_cast<std::size_t>(slot)];
        double k = 0.0;
        if (count > 0) {
            // Counts above ten weigh as ten, which plain_score_bound relies on when it takes 10.0
            // as the highest.
            k = static_cast<double>(std::min<std::uint32_t>(count, 10));
            ++matched;
        }
        sum += scoring::term_weight(query.idf[j], k, norm);
    }
    return scoring::finish(sum, matched, query.terms.size(), length);
}

double plain_score_bound(const KeywordQuery& query) {
    double sum = 0.0;
    for (const double idf : query.idf) {
        sum += scoring::term_weight(idf, 10.0, scoring::length_norm(0.0, query.average_length));
    }
    return sum;
}

}  // namespace app_lib::search::ranking
