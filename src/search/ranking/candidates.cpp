/*
 * Puts scored chunks in best-first order, either by one full stable sort or in batches sorted on
 * demand, so that a walk that stops early leaves the tail unsorted.
 */
#include "search/ranking/candidates.h"

#include <algorithm>

namespace app_lib::search::ranking {

bool cancelled(const std::optional<runtime::CancelFlag>& cancel) {
    return cancel && cancel->is_cancelled();
}

void visit_sorted(std::vector<ScoredChunk>& scored, const ScoredChunkVisitor& visit) {
    std::stable_sort(scored.begin(), scored.end(),
                     [](const ScoredChunk& a, const ScoredChunk& b) { return a.score > b.score; });
    for (const ScoredChunk& chunk : scored) {
        if (!visit(chunk)) return;
    }
}

bool candidate_before(const Candidate& a, const Candidate& b) {
    return a.score > b.score || (a.score == b.score && a.doc < b.doc);
}

void CandidateStream::sort_next_batch() {
    if (sorted_ == items_.size()) return;
    const std::size_t end = std::min(items_.size(), sorted_ + batch_);
    const auto first = items_.begin() + static_cast<std::ptrdiff_t>(sorted_);
    const auto last = items_.begin() + static_cast<std::ptrdiff_t>(end);
    // Moves the best of the unsorted tail into this batch, so sorting the batch alone keeps it
    // ahead of later ones. Batches of 256, 512 and 1024 end at 256, 768 and 1792.
    if (end < items_.size()) std::nth_element(first, last, items_.end(), candidate_before);
    std::sort(first, last, candidate_before);
    sorted_ = end;
    batch_ *= 2;
}

}  // namespace app_lib::search::ranking
