/*
 * Checks the steps that turn scored hits into one ranked list of files: grouping by file, keeping
 * the best hit, computing the final score, sorting and capping similar names. The tests call these
 * steps one at a time on hand-made hits. Best hits and fusion tables are keyed by file id, and a
 * file without a table entry gets a default: a chunk count of 1, a fused score of 0.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "lib/time.h"
#include "search/grouping.h"

namespace app_lib::search {
namespace {

SearchResult hit(std::int64_t file_id, double score, std::optional<std::string> location = {},
                 std::string path = "") {
    SearchResult result;
    result.file_id = file_id;
    result.file_path = path.empty() ? "/docs/f" + std::to_string(file_id) + ".txt" : path;
    result.filename = result.file_path.substr(result.file_path.rfind('/') + 1);
    result.score = score;
    result.source_location = std::move(location);
    return result;
}

// File 1 has hits of 0.9, 0.5 and 0.4: the best score stays and the count is 3. Its two equal
// locations are both kept, and the hit without a location adds none.
TEST(GroupHitsByFile, OneHitPerFileWithCountsAndLocations) {
    const auto grouped = group_hits_by_file(
        {hit(1, 0.9, "L"), hit(2, 0.3), hit(1, 0.5), hit(2, 0.95), hit(1, 0.4, "L")});
    ASSERT_EQ(grouped.size(), 2u);
    EXPECT_EQ(grouped[0].file_id, 1);  // first-appearance order, not re-sorted
    EXPECT_EQ(grouped[0].score, 0.9);
    EXPECT_EQ(grouped[0].matching_chunk_count, 3u);
    EXPECT_EQ(grouped[0].matching_locations, (std::vector<std::string>{"L", "L"}));
    EXPECT_EQ(grouped[1].score, 0.95);
    EXPECT_TRUE(grouped[1].matching_locations.empty());
}

// The node_modules path cuts 1.0 to 0.15, which falls below 0.5, so file 2 moves to the front.
TEST(GroupHitsByFile, NoisePathsArePushedDownAndTheListResorted) {
    const auto grouped =
        group_hits_by_file({hit(1, 1.0, {}, "/p/node_modules/x/a.js"), hit(2, 0.5)});
    ASSERT_EQ(grouped.size(), 2u);
    EXPECT_EQ(grouped[0].file_id, 2);
    EXPECT_DOUBLE_EQ(grouped[1].score, 0.15);
}

// Any comparison with NaN is false, so a plain greater-than is no valid sort order once a NaN is
// in the list. The NaN hits go last, even after -1.0, and keep their order 1, 3, just as the equal
// scores keep 2, 5.
TEST(SortByScore, BestFirstStableWithNaNLast) {
    const double nan = std::nan("");
    std::vector<SearchResult> hits = {hit(1, nan), hit(2, 0.5), hit(3, nan),
                                      hit(4, 0.9), hit(5, 0.5), hit(6, -1.0)};
    sort_by_score(hits);
    std::vector<std::int64_t> order;
    for (const SearchResult& h : hits) order.push_back(h.file_id);
    EXPECT_EQ(order, (std::vector<std::int64_t>{4, 2, 5, 6, 1, 3}));
}

// The equal 0.5 does not replace the first hit, so its content tag stays; the 0.6 does, and brings
// its own tag.
TEST(KeepBestPerFile, StrictlyBetterHitsReplaceAndTakeTheChannelTag) {
    BestHits best;
    keep_best_per_file(best, hit(1, 0.5), MatchType::content);
    keep_best_per_file(best, hit(1, 0.5), MatchType::semantic);
    EXPECT_EQ(best.at(1).match_type, MatchType::content);
    keep_best_per_file(best, hit(1, 0.6), MatchType::filename);
    EXPECT_EQ(best.at(1).match_type, MatchType::filename);
    EXPECT_EQ(best.at(1).score, 0.6);
}

TEST(FinalFileScore, RecencyChunkBonusAndCategory) {
    const auto now = std::chrono::system_clock::now();
    // The extra minute keeps the age clear of a day's edge. Ten days give exp(-0.05), or 0.005 a
    // day, and the minute itself does not show within 1e-12, so the age counts in whole days.
    const auto days_ago = [&](int days) {
        return timefmt::format_rfc3339_utc(now - std::chrono::hours(24 * days) -
                                           std::chrono::minutes(1));
    };
    // Expected scores are the fused 0.02 times the factors. Recency stops at 0.5, which an
    // unreadable time gets too, and a time in the future counts as new. The chunk bonus fits 0.05
    // for each chunk past the first, up to 1.25: three chunks give 1.1, while ten would give 1.45
    // and are held at 1.25.
    const struct {
        std::string modified_at;
        std::string extension;
        QueryIntent intent;
        std::optional<std::uint64_t> chunks;
        double expected;
    } cases[] = {
        {days_ago(0), "pdf", QueryIntent::document, 1, 0.02 * 2.0},
        {days_ago(0), "PDF", QueryIntent::document, 1, 0.02 * 2.0},
        {days_ago(-30), "txt", QueryIntent::neutral, std::nullopt, 0.02},
        {days_ago(10), "txt", QueryIntent::neutral, 1, 0.02 * std::exp(-0.05)},
        {days_ago(400), "txt", QueryIntent::neutral, 1, 0.02 * 0.5},
        {"not a time", "txt", QueryIntent::neutral, 1, 0.02 * 0.5},
        {days_ago(0), "txt", QueryIntent::neutral, 10, 0.02 * 1.25},
        {days_ago(0), "txt", QueryIntent::neutral, 3, 0.02 * 1.1},
    };
    for (const auto& c : cases) {
        SearchResult best = hit(5, 99.0);
        best.modified_at = c.modified_at;
        best.extension = c.extension;
        FusionTables tables;
        tables.fused_scores[5] = 0.02;
        if (c.chunks) tables.chunk_counts[5] = *c.chunks;
        tables.locations[5] = {"A"};
        const SearchResult final = final_file_score(best, tables, c.intent, now);
        EXPECT_NEAR(final.score, c.expected, 1e-12) << c.modified_at << " " << c.extension;
        EXPECT_EQ(final.matching_chunk_count, c.chunks.value_or(1));
        EXPECT_EQ(final.matching_locations, std::vector<std::string>{"A"});
    }
    // File 6 is in none of the tables, so its own 3.0 is dropped for a score of 0.
    SearchResult unfused = hit(6, 3.0);
    unfused.modified_at = days_ago(0);
    EXPECT_EQ(final_file_score(unfused, {}, QueryIntent::neutral, now).score, 0.0);
}

// Ten names go in and eight come out: the fourth scan and the fourth screenshot exceed the limit
// of 3. Screenshots count as one family whatever their case or time, and the hits that stay keep
// their order.
TEST(CapPerNameFamily, KeepsTheFirstHitsOfEachFamily) {
    std::vector<SearchResult> hits;
    for (const char* name :
         {"scan$1$a.pdf", "scan$1$b.pdf", "report.final.docx", "scan$1$c.pdf", "scan$1$d.pdf",
          "report.old.docx", "Screenshot 2024-03-01 at 10.15.22.png",
          "screenshot 2024-03-01 at 11.00.00.png", "Screenshot 2024-03-01 at 12.00.00.png",
          "Screenshot 2024-03-01 at 13.00.00.png"}) {
        SearchResult result;
        result.filename = name;
        hits.push_back(result);
    }
    std::vector<std::string> kept;
    for (const auto& result : cap_per_name_family(hits, 3)) kept.push_back(result.filename);
    EXPECT_EQ(kept, (std::vector<std::string>{"scan$1$a.pdf", "scan$1$b.pdf", "report.final.docx",
                                              "scan$1$c.pdf", "report.old.docx",
                                              "Screenshot 2024-03-01 at 10.15.22.png",
                                              "screenshot 2024-03-01 at 11.00.00.png",
                                              "Screenshot 2024-03-01 at 12.00.00.png"}));
}

TEST(SortByScore, StableAndDescending) {
    std::vector<SearchResult> hits = {hit(1, 0.5), hit(2, 0.9), hit(3, 0.5), hit(4, 0.9)};
    sort_by_score(hits);
    std::vector<std::int64_t> order;
    for (const auto& h : hits) order.push_back(h.file_id);
    EXPECT_EQ(order, (std::vector<std::int64_t>{2, 4, 1, 3}));
}

}  // namespace
}  // namespace app_lib::search
