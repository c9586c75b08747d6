/*
 * Scores every chunk's text in parallel pieces, each filling its own list so that no lock is
 * needed, then joins the lists and hands them to `visit_sorted`.
 */
#include "search/ranking/tokenizing_ranker.h"

#include <algorithm>
#include <vector>

#include <omp.h>

#include "ml/parallel.h"
#include "search/ranking/candidates.h"

namespace app_lib::search::ranking {

void rank_by_tokenizing(const KeywordQuery& query, const ChunkTexts& texts,
                        const std::optional<runtime::CancelFlag>& cancel,
                        const ScoredChunkVisitor& visit) {
    const int threads = omp_get_max_threads();
    const std::size_t n = texts.size();
    // Four pieces per thread even out texts of unequal length. With 10 chunks and 4 pieces the
    // bounds are 0, 2, 5, 7 and 10.
    const std::size_t pieces = std::min(n, 4 * static_cast<std::size_t>(threads));
    std::vector<std::vector<ScoredChunk>> per_piece(pieces);
    ml::parallel_for(pieces, threads, [&](std::size_t piece) {
        for (std::size_t i = n * piece / pieces; i < n * (piece + 1) / pieces; ++i) {
            if ((i & kCancelCheckMask) == 0 && cancelled(cancel)) return;
            const std::optional<std::string_view> text = texts.text(i);
            if (!text) continue;
            if (auto score = score_chunk_text(query, *text)) {
                per_piece[piece].push_back({i, *score});
            }
        }
    });
    // A cancelled piece stops early, so the lists may be partial and nothing is visited.
    if (cancelled(cancel)) return;
    std::vector<ScoredChunk> scored;
    for (auto& part : per_piece) scored.insert(scored.end(), part.begin(), part.end());
    visit_sorted(scored, visit);
}

}  // namespace app_lib::search::ranking
