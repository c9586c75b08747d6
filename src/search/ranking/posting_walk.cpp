#include "search/ranking/posting_walk.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <string>

namespace app_lib::search::ranking {
namespace {

using PostingCursor = Bm25Index::PostingCursor;

// Where the phrase-first walk settled it, no text is read.
bool pass_holds_phrase(const ExactPass& pass, std::uint32_t doc, std::span<const std::uint32_t> tf,
                       const ScoreParts& parts, std::string& scratch) {
    if (pass.settled && parts.with_phrase > pass.settled->above) {
        return std::binary_search(pass.settled->holders.begin(), pass.settled->holders.end(), doc);
    }
    return pass.gate->admits(pass.index, doc, tf) &&
           (pass.gate->decides() || holds_phrase(pass.query, pass.texts, doc, scratch));
}

// Looks up the counts of the first `skipped` slots of the skip order, whose
// postings are no longer walked, strongest first, and stops as soon as the
// chunk cannot reach the floor even with the rest at their highest: most
// chunks are given up before their weaker terms are read. Returns the
// chunk's bound when it was given up; nothing when every count is known.
std::optional<double> look_up_unwalked(const ExactPass& pass, std::uint32_t doc, double length,
                                       double floor, std::size_t skipped,
                                       std::vector<PostingCursor>& cursors,
                                       std::span<std::uint32_t> tf) {
    // The pair filters rule the phrase out of most chunks, and with it the
    // bonus that the bound would otherwise allow.
    ChunkCeiling ceiling(pass.skip, skipped, tf,
                         scoring::length_norm(length, pass.query.average_length),
                         pass.gate && pass.gate->pairs_admit(pass.index, doc));
    while (!ceiling.knows_all()) {
        if (ceiling.value() < floor) return ceiling.value();
        const std::size_t s = ceiling.next_unknown();
        tf[s] = cursors[s].count_at(doc);
        ceiling.learn(tf[s]);
    }
    return std::nullopt;
}

}  // namespace

double score_range(const ExactPass& pass, std::uint32_t begin, std::uint32_t end,
                   std::vector<Candidate>& out) {
    const KeywordQuery& query = pass.query;
    const Bm25Index& index = pass.index;
    std::vector<double> kept_storage;
    kept_storage.reserve(pass.keep + 1);
    std::priority_queue<double, std::vector<double>, std::greater<>> kept(std::greater<>{},
                                                                          std::move(kept_storage));
    double dropped = -1.0;
    const std::size_t slots = pass.postings.distinct.size();
    std::vector<PostingCursor> cursors;
    cursors.reserve(slots);
    for (const Bm25Index::TermId id : pass.postings.distinct)
        cursors.emplace_back(index, id, begin, end);
    std::vector<std::uint32_t> tf(slots);
    std::vector<char> walked(slots, 1);
    std::size_t skipped = 0;  // the first slots of pass.skip.order, no longer walked
    std::string scratch;
    while (true) {
        if (pass.keep > 0) {
            const double floor = pass.floor.get();
            while (skipped < slots && pass.skip.above[skipped + 1] < floor) {
                walked[pass.skip.order[skipped]] = 0;
                dropped = std::max(dropped, pass.skip.above[++skipped]);
            }
        }
        std::uint32_t doc = end;
        for (std::size_t s = 0; s < slots; ++s) {
            const PostingCursor& c = cursors[s];
            if (walked[s] && !c.done() && c.doc() < doc) doc = c.doc();
        }
        if (doc == end) return dropped;
        for (std::size_t s = 0; s < slots; ++s) {
            PostingCursor& c = cursors[s];
            tf[s] = 0;
            if (walked[s] && !c.done() && c.doc() == doc) {
                tf[s] = c.count();
                c.next();
            }
        }
        const double floor = pass.keep > 0 ? pass.floor.get() : -1.0;
        const double length = index.length(doc);
        if (skipped > 0) {
            if (const auto below =
                    look_up_unwalked(pass, doc, length, floor, skipped, cursors, tf)) {
                dropped = std::max(dropped, *below);
                continue;
            }
        }
        const auto parts = exact_parts(query, pass.postings, tf, length);
        if (!parts) continue;
        const double most = pass.gate ? parts->with_phrase : parts->plain;
        if (most < floor) {
            dropped = std::max(dropped, most);
            continue;
        }
        const bool phrase = pass.gate && pass_holds_phrase(pass, doc, tf, *parts, scratch);
        const double score = phrase ? parts->with_phrase : parts->plain;
        if (score < floor) {
            dropped = std::max(dropped, score);
            continue;
        }
        if (pass.keep > 0) {
            kept.push(score);
            if (kept.size() > pass.keep) kept.pop();
            if (kept.size() == pass.keep) pass.floor.raise(kept.top());
        }
        out.push_back({doc, score});
    }
}

}  // namespace app_lib::search::ranking
