#include "search/fusion.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "lib/utf8.h"
#include "search/grouping.h"
#include "search/hit_records.h"
#include "search/literal_answers.h"
#include "search/result_filters.h"

namespace app_lib::search {
namespace {

constexpr double kRankOffset = 61.0;  // reciprocal-rank constant 60, ranks from 0

double rank_share(double weight, std::size_t rank) {
    return weight / (static_cast<double>(rank) + kRankOffset);
}

void collect_counts_and_locations(const std::vector<SearchResult>& hits, FusionTables& tables) {
    for (const SearchResult& hit : hits) {
        auto& count = tables.chunk_counts[hit.file_id];
        count = std::max(count, hit.matching_chunk_count);
        auto& locations = tables.locations[hit.file_id];
        for (const std::string& location : hit.matching_locations) {
            if (std::find(locations.begin(), locations.end(), location) == locations.end())
                locations.push_back(location);
        }
    }
}

// How strongly a hit answers, against its channel's best. A keyword hit (also
// one answering for the semantic channel when no vector search can run)
// counts by its score without the intent's category factor, which the final
// score applies once; a semantic hit by its similarity.
double strength(const SearchResult& hit, QueryIntent intent) {
    if (hit.match_type != MatchType::content) return hit.score;
    return hit.score / category_intent_boost(utf8::to_lower(hit.extension), intent);
}

double share_of_best(double strength, double best) {
    const double share = strength / best;
    return share > 0.0 ? std::min(share, 1.0) : 0.0;  // 0 for no positive number
}

// Each hit adds the channel's weight by its rank, scaled by its strength: by
// ranks alone a runaway keyword winner and a near miss stand one rank apart,
// and the file fiftieth nearest in meaning counts nearly as much as the
// nearest; the final factors would then reorder them freely.
void add_ranked(const std::vector<SearchResult>& hits, double weight, MatchType match_type,
                QueryIntent intent, FusionTables& tables, BestHits& best) {
    std::vector<double> strengths;
    strengths.reserve(hits.size());
    double best_strength = 0.0;
    for (const SearchResult& hit : hits) {
        strengths.push_back(strength(hit, intent));
        best_strength = std::max(best_strength, strengths.back());
    }
    for (std::size_t rank = 0; rank < hits.size(); ++rank) {
        tables.fused_scores[hits[rank].file_id] +=
            rank_share(weight, rank) * share_of_best(strengths[rank], best_strength);
        keep_best_per_file(best, hits[rank], match_type);
    }
}

// What each file holds of the query, by the channels that read words.
using HoldingsByFile = std::unordered_map<std::int64_t, LiteralMatch>;

void add_image_hits(std::span<const ImageHit> image_hits, const ImageRecordSource& image_record,
                    QueryIntent intent, FusionTables& tables, BestHits& best) {
    const double weight = image_channel_weight(intent);
    std::size_t rank = 0;
    for (const ImageHit& hit : image_hits) {
        if (rank == kMaxImageHits) break;
        if (!(hit.similarity > kImageSimilarityFloor)) continue;
        const double share = rank_share(weight, rank++);
        if (!best.contains(hit.file_id)) {
            std::optional<SearchResult> record =
                image_record ? image_record(hit.file_id) : std::nullopt;
            if (!record) continue;  // gone, or rejected by the filters like any other hit
            best.emplace(hit.file_id, std::move(*record));
        }
        tables.fused_scores[hit.file_id] += share;
    }
}

// The place a file earns: what the channels that read words found it to
// hold, graded as the query weighs its words. The semantic and image channels
// find by meaning; a noise path holds nothing.
LiteralMatch file_literal(LiteralMatch held, const LiteralQuery& literal, bool noise) {
    if (noise) return {};
    literal.grade(held);
    return held;
}

}  // namespace

double image_channel_weight(QueryIntent intent) {
    switch (intent) {
        case QueryIntent::visual:
            return 6.0;
        case QueryIntent::neutral:
            return 3.5;
        case QueryIntent::document:
        case QueryIntent::code:
            return 1.5;
    }
    return 1.5;
}

std::vector<SearchResult> fuse_channels(const ChannelLists& lists, const LiteralQuery& literal,
                                        std::span<const ImageHit> image_hits,
                                        const ImageRecordSource& image_record, QueryIntent intent,
                                        std::size_t limit,
                                        std::chrono::system_clock::time_point now) {
    FusionTables tables;
    BestHits best;
    collect_counts_and_locations(lists.keyword, tables);
    collect_counts_and_locations(lists.semantic, tables);

    HoldingsByFile holdings;
    const std::vector<SearchResult> keyword = group_hits_by_file(lists.keyword);
    const std::vector<SearchResult> semantic = group_hits_by_file(lists.semantic);
    for (const SearchResult& hit : keyword) add_holdings(holdings[hit.file_id], hit.literal);
    for (const FileNameHit& hit : lists.file_name)
        add_holdings(holdings[hit.record.file_id], hit.record.literal);

    add_ranked(keyword, 1.0, MatchType::content, intent, tables, best);
    add_ranked(semantic, 1.8, MatchType::semantic, intent, tables, best);
    for (std::size_t rank = 0; rank < lists.file_name.size(); ++rank) {
        const FileNameHit& hit = lists.file_name[rank];
        tables.fused_scores[hit.record.file_id] += rank_share(file_name_fusion_weight(hit), rank);
        keep_best_per_file(best, hit.record, MatchType::filename);
    }
    add_image_hits(image_hits, image_record, intent, tables, best);

    std::vector<SearchResult> ranked;
    ranked.reserve(best.size());
    for (const auto& [file_id, record] : best) {
        SearchResult result = final_file_score(record, tables, intent, now);
        const bool noise = is_noise_path(result.file_path, result.filename);
        if (noise) result.score *= 0.15;
        result.literal = file_literal(holdings[file_id], literal, noise);
        ranked.push_back(std::move(result));
    }
    sort_by_score(ranked);

    // The cut-off drops weak name, meaning and image matches, never a file whose
    // text matched: the keyword pass listed it, and this list replaces that one.
    if (!ranked.empty() && ranked.front().score > 0.0) {
        std::unordered_set<std::int64_t> text_matches;
        for (const SearchResult& hit : keyword) text_matches.insert(hit.file_id);
        const double floor = 0.25 * ranked.front().score;
        std::erase_if(ranked, [&](const SearchResult& hit) {
            return !(hit.score >= floor) && !text_matches.contains(hit.file_id);
        });
    }
    // What the files hold of the query orders them first; the channels'
    // weights, recency and the category only within each place.
    place_literal_answers(ranked);
    const double top = ranked.empty() ? 0.0 : ranked.front().score;
    for (SearchResult& hit : ranked) hit.relevance = relevance_label(hit.score, top);

    std::vector<SearchResult> capped = cap_per_name_family(ranked, 3);
    if (capped.size() > limit) capped.resize(limit);
    return capped;
}

}  // namespace app_lib::search
