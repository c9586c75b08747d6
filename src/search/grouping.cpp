/*
 * Folds chunk hits into one hit per file and computes the final scores, joining everything by file
 * id. In fuse_channels, group_hits_by_file first works within one channel's list,
 * keep_best_per_file then picks a record across channels, and final_file_score reads the
 * FusionTables, which must be complete by then. cap_per_name_family thins the ranked list last.
 */
#include "search/grouping.h"

#include <cmath>
#include <string>

#include "lib/time.h"
#include "lib/utf8.h"
#include "search/hit_records.h"
#include "search/result_filters.h"

namespace app_lib::search {
namespace {

constexpr double kNoiseFactor = 0.15;

double recency_factor(std::string_view modified_at, std::chrono::system_clock::time_point now) {
    // exp(-1.825) is about 0.16, which the floor below raises to 0.5, so a file whose date does
    // not parse counts like any old one.
    double exponent = -1.825;  // as for a file 365 days old
    if (auto modified = timefmt::parse_rfc3339(modified_at)) {
        const auto age = std::chrono::duration_cast<std::chrono::hours>(
            now - std::chrono::time_point_cast<std::chrono::system_clock::duration>(*modified));
        // A date in the future counts as today, factor 1. At 100 days the factor is about 0.61,
        // and from 139 days on the floor of 0.5 holds.
        const std::int64_t days = std::max<std::int64_t>(age.count() / 24, 0);
        exponent = -0.005 * static_cast<double>(days);
    }
    return std::max(std::exp(exponent), 0.5);
}

std::string name_family(std::string_view filename) {
    const std::size_t dot = filename.rfind('.');
    const std::string stem =
        utf8::to_lower(dot == std::string_view::npos ? filename : filename.substr(0, dot));
    const std::size_t first_dollar = stem.find('$');
    // "App$Main$1.class" and "App$Main$2.class" both become "app$main"; a name with a single
    // dollar sign goes on to the next rule.
    if (first_dollar != std::string::npos) {
        const std::size_t second_dollar = stem.find('$', first_dollar + 1);
        if (second_dollar != std::string::npos) return stem.substr(0, second_dollar);
    }
    // "Scan at 9.30.png" falls into the family "scan".
    const std::size_t at = stem.find(" at ");
    return at == std::string::npos ? stem : stem.substr(0, at);
}

}  // namespace

void add_holdings(LiteralMatch& into, const LiteralMatch& from) {
    // The masks are joined bit by bit, so both must come from the same query's words.
    into.terms |= from.terms;
    into.phrase = into.phrase || from.phrase;
    into.rank = std::max(into.rank, from.rank);
    into.weight = std::max(into.weight, from.weight);
}

std::vector<SearchResult> group_hits_by_file(const std::vector<SearchResult>& hits) {
    std::vector<SearchResult> output;
    // Maps a file id to its place in `output`, so a better hit replaces the earlier one without
    // moving the file.
    std::unordered_map<std::int64_t, std::size_t> slot;
    std::unordered_map<std::int64_t, std::uint64_t> counts;
    std::unordered_map<std::int64_t, std::vector<std::string>> locations;
    std::unordered_map<std::int64_t, LiteralMatch> literal;  // what all of each file's hits hold
    for (const SearchResult& hit : hits) {
        ++counts[hit.file_id];
        add_holdings(literal[hit.file_id], hit.literal);
        if (hit.source_location) locations[hit.file_id].push_back(*hit.source_location);
        const auto [it, inserted] = slot.try_emplace(hit.file_id, output.size());
        if (inserted) {
            output.push_back(hit);
        } else if (hit.score > output[it->second].score) {
            // Takes over the whole record; on equal scores the earlier hit stays.
            output[it->second] = hit;
        }
    }
    bool lowered = false;
    for (SearchResult& hit : output) {
        // The totals are written only now, because a replacement above would have overwritten
        // them.
        hit.matching_chunk_count = counts[hit.file_id];
        const auto found = locations.find(hit.file_id);
        hit.matching_locations =
            found == locations.end() ? std::vector<std::string>{} : found->second;
        hit.literal = literal[hit.file_id];
        if (is_noise_path(hit.file_path, hit.filename)) {
            hit.score *= kNoiseFactor;
            lowered = true;
        }
    }
    // Without a noise path the channel's own order is left as it came.
    if (lowered) sort_by_score(output);
    return output;
}

void keep_best_per_file(BestHits& best, const SearchResult& hit, MatchType match_type) {
    const auto it = best.find(hit.file_id);
    // Written as a negated "greater", so that a tie or a NaN score keeps the record already there.
    if (it != best.end() && !(hit.score > it->second.score)) return;
    SearchResult copy = hit;
    copy.match_type = match_type;
    best.insert_or_assign(hit.file_id, std::move(copy));
}

SearchResult final_file_score(const SearchResult& best, const FusionTables& tables,
                              QueryIntent intent, std::chrono::system_clock::time_point now) {
    const auto fused = tables.fused_scores.find(best.file_id);
    const double fused_score = fused == tables.fused_scores.end() ? 0.0 : fused->second;
    const auto count = tables.chunk_counts.find(best.file_id);
    // A file without a count, such as one found only by its name, counts as one chunk and gets no
    // bonus.
    const std::uint64_t chunks = count == tables.chunk_counts.end() ? 1 : count->second;
    // One chunk gives 1.0, three give 1.1, and six or more give 1.25.
    const double bonus =
        1.0 + 0.05 * (static_cast<double>(std::min<std::uint64_t>(chunks, 6)) - 1.0);
    const double category = category_intent_boost(utf8::to_lower(best.extension), intent);

    SearchResult result = best;
    // The record's own score only helped to choose it; the fused score replaces it here, 0 if
    // there is none.
    result.score = fused_score * recency_factor(best.modified_at, now) * bonus * category;
    result.matching_chunk_count = chunks;
    const auto locations = tables.locations.find(best.file_id);
    result.matching_locations =
        locations == tables.locations.end() ? std::vector<std::string>{} : locations->second;
    return result;
}

std::vector<SearchResult> cap_per_name_family(const std::vector<SearchResult>& hits,
                                              std::size_t limit) {
    std::vector<SearchResult> kept;
    std::unordered_map<std::string, std::size_t> per_family;
    for (const SearchResult& hit : hits) {
        // The first `limit` hits of a family stay, so the list must already be in its final order.
        if (per_family[name_family(hit.filename)]++ < limit) kept.push_back(hit);
    }
    return kept;
}

}  // namespace app_lib::search
