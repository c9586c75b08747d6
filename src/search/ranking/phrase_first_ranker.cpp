#include "search/ranking/phrase_first_ranker.h"

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include <omp.h>

#include "ml/parallel.h"
#include "search/ranking/candidates.h"

namespace app_lib::search::ranking {
namespace {

using PostingCursor = Bm25Index::PostingCursor;

// Below this many bitmap words of phrase candidates a second thread costs
// more than it saves.
constexpr std::size_t kParallelWords = 1 << 12;
// Phrase candidates whose texts are read ahead at once, at first and at most.
constexpr std::size_t kFirstTextBlock = 32;
constexpr std::size_t kLastTextBlock = 1024;
// Below this many texts in a block its phrase tests run on one thread.
constexpr std::size_t kParallelTexts = 128;

}  // namespace

bool rank_phrase_first(const KeywordQuery& query, const ChunkTexts& texts, const Bm25Index& index,
                       const QueryPostings& postings, const PhraseGate& gate,
                       const std::optional<runtime::CancelFlag>& cancel,
                       const ScoredChunkVisitor& visit, std::size_t& visited,
                       SettledPhrases& settled) {
    const double others_below = plain_score_bound(query);
    settled.above = others_below;
    const std::vector<std::uint64_t> candidates = gate.pair_candidates(index);
    const std::size_t words = candidates.size();
    // With a term every phrase holder holds, its postings are the walk (the
    // bitmap only tests them), so a rare term's few chunks are all it reads.
    const std::optional<std::size_t> anchor = gate.anchor();
    const int threads = (anchor ? index.doc_freq(postings.distinct[*anchor]) < kParallelPostings
                                : words < kParallelWords)
                            ? 1
                            : omp_get_max_threads();
    const std::size_t pieces = std::min(words, 4 * static_cast<std::size_t>(threads));
    std::vector<std::vector<Candidate>> found(pieces);
    ml::parallel_for(pieces, threads, [&](std::size_t piece) {
        const std::size_t first_word = words * piece / pieces;
        const std::size_t last_word = words * (piece + 1) / pieces;
        std::vector<std::uint32_t> tf(postings.distinct.size());
        const auto consider = [&](std::uint32_t doc) {
            if (!gate.admits(index, doc, tf)) return;
            const auto parts = exact_parts(query, postings, tf, index.length(doc));
            if (parts && parts->with_phrase > others_below) {
                found[piece].push_back({doc, parts->with_phrase});
            }
        };
        if (!anchor) {
            for (std::size_t w = first_word; w < last_word; ++w) {
                if ((w & 63) == 0 && cancelled(cancel)) return;
                for (std::uint64_t bits = candidates[w]; bits != 0; bits &= bits - 1) {
                    const auto doc = static_cast<std::uint32_t>(w * 64 + std::countr_zero(bits));
                    for (std::size_t s = 0; s < tf.size(); ++s) {
                        tf[s] = index.count_in(doc, postings.distinct[s]);
                    }
                    consider(doc);
                }
            }
            return;
        }
        std::vector<PostingCursor> cursors;
        cursors.reserve(tf.size());
        for (const Bm25Index::TermId id : postings.distinct) {
            cursors.emplace_back(index, id, static_cast<std::uint32_t>(first_word * 64),
                                 static_cast<std::uint32_t>(last_word * 64));
        }
        PostingCursor& lead = cursors[*anchor];
        for (std::size_t read = 0; !lead.done(); lead.next(), ++read) {
            if ((read & kCancelCheckMask) == 0 && cancelled(cancel)) return;
            const std::uint32_t doc = lead.doc();
            if ((candidates[doc / 64] >> (doc % 64) & 1) == 0) continue;
            for (std::size_t s = 0; s < tf.size(); ++s) {
                tf[s] = s == *anchor ? lead.count() : cursors[s].count_at(doc);
            }
            consider(doc);
        }
    });
    if (cancelled(cancel)) return true;
    std::vector<Candidate> ranked;
    for (auto& part : found) ranked.insert(ranked.end(), part.begin(), part.end());
    CandidateStream stream(std::move(ranked));
    // The texts are read a block ahead and tested side by side; blocks grow,
    // since a walk that finds its phrases at once needs few, and one that
    // finds few reads thousands.
    std::vector<Candidate> block;
    std::vector<std::size_t> positions;
    std::vector<char> holds;
    for (std::size_t size = kFirstTextBlock;; size = std::min(2 * size, kLastTextBlock)) {
        block.clear();
        positions.clear();
        for (; block.size() < size && stream.peek(); stream.pop()) {
            block.push_back(*stream.peek());
            positions.push_back(block.back().doc);
        }
        if (block.empty()) {
            std::sort(settled.holders.begin(), settled.holders.end());
            return false;
        }
        if (cancelled(cancel)) return true;
        texts.prefetch(positions);
        holds.assign(block.size(), 0);
        const int testers = block.size() < kParallelTexts ? 1 : omp_get_max_threads();
        ml::parallel_ranges(block.size(), testers, [&](std::size_t begin, std::size_t end) {
            std::string scratch;
            for (std::size_t i = begin; i < end; ++i)
                holds[i] = holds_phrase(query, texts, block[i].doc, scratch);
        });
        for (std::size_t i = 0; i < block.size(); ++i) {
            // Without the phrase a chunk scores below the bound: it comes later.
            if (!holds[i]) continue;
            settled.holders.push_back(block[i].doc);
            ++visited;
            if (!visit({block[i].doc, block[i].score})) return true;
        }
    }
}

}  // namespace app_lib::search::ranking
