/*
 * Ranks chunks by exact terms in two parallel steps and one serial merge. Each thread scores its
 * own range of chunk numbers through `score_range`, sharing one `SharedFloor`, and reports a
 * ceiling for what it dropped. The survivors become one sorted stream per thread, and a heap of
 * stream numbers merges them for the visitor. The merge stops where a dropped chunk could come
 * next, and `visited` lets a later call with a larger `keep` resume there.
 */
#include "search/ranking/term_ranker.h"

#include <algorithm>
#include <queue>
#include <vector>

#include <omp.h>

#include "ml/parallel.h"
#include "search/ranking/candidates.h"
#include "search/ranking/skip_bounds.h"

namespace app_lib::search::ranking {

bool rank_exact_candidates(const KeywordQuery& query, const ChunkTexts& texts,
                           const Bm25Index& index, const QueryPostings& postings,
                           const PhraseGate* gate, const SettledPhrases* settled,
                           const std::optional<runtime::CancelFlag>& cancel,
                           const ScoredChunkVisitor& visit, std::size_t keep,
                           std::size_t& visited) {
    const int threads = postings.total < kParallelPostings ? 1 : omp_get_max_threads();
    // Only the first pass's figure is a total to split: 2 threads keep 128 each, while 8 would get
    // 32 and are raised to 64.
    if (keep == kKeptPerThread[0])
        keep = std::max<std::size_t>(64, keep / static_cast<std::size_t>(threads));
    const auto doc_count = static_cast<std::uint64_t>(index.doc_count());
    SharedFloor floor;
    const SkipBounds bounds = skip_bounds(query, postings, gate);
    const ExactPass pass{query, texts, index, postings, gate, settled, keep, floor, bounds};
    std::vector<std::vector<Candidate>> found(static_cast<std::size_t>(threads));
    std::vector<double> dropped(static_cast<std::size_t>(threads), -1.0);
    ml::parallel_for(static_cast<std::size_t>(threads), threads, [&](std::size_t t) {
        const auto count = static_cast<std::uint64_t>(threads);
        // Neighbouring ranges share their bound, so they cover every chunk once: 10 chunks on 3
        // threads give 0-3, 3-6 and 6-10. The product is taken in 64 bits so it can't overflow 32.
        dropped[t] = score_range(pass, static_cast<std::uint32_t>(doc_count * t / count),
                                 static_cast<std::uint32_t>(doc_count * (t + 1) / count), found[t]);
    });
    // No chunk left out can score above this.
    const double left_out = *std::max_element(dropped.begin(), dropped.end());
    std::vector<CandidateStream> streams;
    streams.reserve(found.size());
    for (auto& items : found) streams.emplace_back(std::move(items));
    ml::parallel_for(streams.size(), threads, [&](std::size_t s) { streams[s].sort_next_batch(); });

    // `std::priority_queue` puts its largest element on top, hence the swapped arguments.
    auto by_rank = [&](std::size_t a, std::size_t b) {
        return candidate_before(*streams[b].peek(), *streams[a].peek());
    };
    std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(by_rank)> pending(by_rank);
    for (std::size_t s = 0; s < streams.size(); ++s) {
        if (streams[s].peek()) pending.push(s);
    }
    const std::size_t skip = visited;
    for (std::size_t handed_out = 0; !pending.empty(); ++handed_out) {
        const std::size_t s = pending.top();
        const Candidate next = *streams[s].peek();
        // A chunk left out could rank here.
        if (!(next.score > left_out)) return false;
        if ((handed_out & kCancelCheckMask) == 0 && cancelled(cancel)) return true;
        // The stream leaves the heap before its head changes, since the heap's order reads that
        // head.
        pending.pop();
        streams[s].pop();
        if (streams[s].peek()) pending.push(s);
        if (handed_out >= skip) {
            ++visited;
            if (!visit({next.doc, next.score})) return true;
        }
    }
    // Below zero only if every range still holds the initial -1.0 or another negative ceiling.
    return left_out < 0.0;
}

}  // namespace app_lib::search::ranking
