#include "search/literal_answers.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "search/grouping.h"
#include "search/query_terms.h"

namespace app_lib::search {
namespace {

bool has_digit(std::string_view term) {
    return std::ranges::any_of(term, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_rare(std::uint64_t chunks_holding, std::uint64_t chunk_count) {
    return chunks_holding <= kRareCodeChunks && chunks_holding * 20 <= chunk_count;
}

// Files found by meaning alone that stand above the last whole-query file
// move below it, each scoring at most as it does.
void keep_whole_query_above_meaning_only(std::vector<SearchResult>& ranked) {
    const auto last = std::find_if(ranked.rbegin(), ranked.rend(), [](const SearchResult& hit) {
        return hit.literal_rank == LiteralRank::whole_query;
    });
    if (last == ranked.rend()) return;
    const auto end = last.base();
    const double weakest = std::prev(end)->score;
    const auto moved = std::stable_partition(ranked.begin(), end, [](const SearchResult& hit) {
        return hit.literal_rank != LiteralRank::meaning_only;
    });
    for (auto it = moved; it != end; ++it) it->score = std::min(it->score, weakest);
}

// The first places hold every anchored file and, in list order, the first
// other files that still fit; an anchored file that moved up scores as the
// file below it where that is more.
void keep_anchored_in_first_places(std::vector<SearchResult>& ranked,
                                   std::span<const std::int64_t> anchored) {
    const auto is_anchored = [&](const SearchResult& hit) {
        return std::ranges::find(anchored, hit.file_id) != anchored.end();
    };
    const auto anchors = static_cast<std::size_t>(std::ranges::count_if(ranked, is_anchored));
    const std::size_t places = std::max(kKeptPlaces, anchors);
    if (anchors == 0 || ranked.size() <= places ||
        std::none_of(ranked.begin() + static_cast<std::ptrdiff_t>(places), ranked.end(),
                     is_anchored))
        return;
    std::vector<SearchResult> reordered;
    reordered.reserve(ranked.size());
    std::vector<SearchResult> rest;
    std::size_t others = places - anchors;
    for (SearchResult& hit : ranked) {
        if (is_anchored(hit) || others > 0) {
            if (!is_anchored(hit)) --others;
            reordered.push_back(std::move(hit));
        } else {
            rest.push_back(std::move(hit));
        }
    }
    double below = rest.front().score;
    for (auto it = reordered.rbegin(); it != reordered.rend(); ++it) {
        if (is_anchored(*it) && below > it->score) it->score = below;
        below = it->score;
    }
    std::move(rest.begin(), rest.end(), std::back_inserter(reordered));
    ranked = std::move(reordered);
}

}  // namespace

QueryCoverage::QueryCoverage(const KeywordQuery& query, const TermStats& stats,
                             const Bm25Index* index)
    : index_(index) {
    const bool any_content = std::ranges::any_of(query.terms, is_content_term);
    for (const std::string& term : query.terms) {
        if (any_content && !is_content_term(term)) continue;
        if (std::ranges::any_of(wanted_, [&](const Wanted& w) { return w.term == term; })) continue;
        const auto found = stats.document_frequency.find(term);
        const std::uint64_t holding = found == stats.document_frequency.end() ? 0 : found->second;
        wanted_.push_back({term, index ? index->find(term) : std::nullopt,
                           any_content && has_digit(term) && is_rare(holding, stats.chunk_count)});
    }
}

template <typename Seen>
void QueryCoverage::visit(std::size_t position, std::string_view text, const Seen& seen) const {
    if (index_) {
        for (const Wanted& wanted : wanted_) {
            if (!seen(wanted, wanted.id && index_->count_in(position, *wanted.id) > 0)) return;
        }
        return;
    }
    const std::vector<std::string> terms = split_terms(text);
    for (const Wanted& wanted : wanted_) {
        if (!seen(wanted, std::ranges::find(terms, wanted.term) != terms.end())) return;
    }
}

LiteralRank QueryCoverage::literal_rank(std::size_t position, std::string_view text) const {
    bool every = true, any = false, rare_code = false;
    visit(position, text, [&](const Wanted& wanted, bool held) {
        rare_code = held && wanted.rare_code;
        every = every && held;
        any = any || held;
        return !rare_code;
    });
    if (rare_code || (any && every)) return LiteralRank::whole_query;
    return any ? LiteralRank::plain : LiteralRank::meaning_only;
}

std::size_t QueryCoverage::terms_held(std::size_t position, std::string_view text) const {
    std::size_t held_count = 0;
    visit(position, text, [&](const Wanted&, bool held) {
        held_count += held ? 1 : 0;
        return true;
    });
    return held_count;
}

void keep_literal_answers(std::vector<SearchResult>& ranked,
                          std::span<const std::int64_t> anchored) {
    keep_whole_query_above_meaning_only(ranked);
    keep_anchored_in_first_places(ranked, anchored);
}

std::vector<SearchResult> with_whole_query_answers(std::vector<SearchResult> semantic,
                                                   const std::vector<SearchResult>& keyword,
                                                   std::size_t limit) {
    const bool from_keywords =
        !semantic.empty() && std::ranges::all_of(semantic, [](const SearchResult& hit) {
            return hit.match_type != MatchType::semantic;
        });
    if (from_keywords) return semantic;
    double best = -INFINITY;
    for (const SearchResult& hit : semantic)
        if (!std::isnan(hit.score)) best = std::max(best, hit.score);

    std::vector<SearchResult> merged;
    merged.reserve(semantic.size() + keyword.size());
    std::unordered_map<std::int64_t, std::size_t> semantic_position;
    for (std::size_t i = 0; i < semantic.size(); ++i) semantic_position[semantic[i].file_id] = i;
    std::unordered_set<std::int64_t> whole;
    for (const SearchResult& hit : keyword) {
        if (hit.literal_rank != LiteralRank::whole_query) continue;
        whole.insert(hit.file_id);
        const auto found = semantic_position.find(hit.file_id);
        SearchResult record = found == semantic_position.end() ? hit : semantic[found->second];
        record.literal_rank = LiteralRank::whole_query;
        if (std::isfinite(best)) record.score = best;
        merged.push_back(std::move(record));
    }
    for (SearchResult& hit : semantic) {
        if (whole.contains(hit.file_id)) continue;
        hit.literal_rank = LiteralRank::meaning_only;
        merged.push_back(std::move(hit));
    }
    merged = cap_per_name_family(merged, 3);
    if (merged.size() > limit) merged.resize(limit);
    return merged;
}

}  // namespace app_lib::search
