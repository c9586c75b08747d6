// The hit shaping shared by the evaluation programs: one hit per file, the
// soft floor, the excerpts and the display texts.
#include <gtest/gtest.h>

#include <cmath>

#include "evaluation/hit_shaping.h"

namespace app_lib::evaluation {
namespace {

// The filename follows from the id, so hit(3, 0.9) is "f3.txt"; BuildExcerpts relies on this when
// it checks names.
search::SearchResult hit(std::int64_t file_id, double score, std::string text = "") {
    search::SearchResult result;
    result.file_id = file_id;
    result.filename = "f" + std::to_string(file_id) + ".txt";
    result.score = score;
    result.chunk_text = std::move(text);
    return result;
}

std::vector<std::int64_t> files_of(const Hits& hits) {
    std::vector<std::int64_t> ids;
    for (const auto& h : hits) ids.push_back(h.file_id);
    return ids;
}

std::vector<double> scores_of(const Hits& hits) {
    std::vector<double> scores;
    for (const auto& h : hits) scores.push_back(h.score);
    return scores;
}

// Ids count up from 0 by position, so every hit belongs to a different file and the scores keep
// their order.
Hits hits_scoring(const std::vector<double>& scores) {
    Hits hits;
    for (double score : scores) hits.push_back(hit(static_cast<std::int64_t>(hits.size()), score));
    return hits;
}

// The first hit wins, not the best: file 7 keeps 0.1 although 0.8 comes later.
TEST(DedupeByFile, KeepsTheFirstHitOfEachFileInOrder) {
    const Hits kept =
        dedupe_by_file({hit(7, 0.1), hit(3, 0.9), hit(7, 0.8), hit(5, 0.2), hit(3, 1)});
    EXPECT_EQ(files_of(kept), (std::vector<std::int64_t>{7, 3, 5}));
    EXPECT_EQ(kept[0].score, 0.1);
    EXPECT_TRUE(dedupe_by_file({}).empty());
}

// The floor is 0.05, inclusive, and starts at the sixth hit: 0.0499 goes and 0.05 stays. A low
// score doesn't end the scan, since 0.3 after 0.01 is kept. The cap limits the whole list, the
// first five included, so a cap of 0 leaves nothing.
TEST(ApplySoftFloor, SparesTheFirstFiveAndCapsTheRest) {
    const double nan = std::nan("");
    const struct {
        std::vector<double> scores;
        std::size_t cap;
        std::vector<double> kept;
    } cases[] = {
        {{-1, -2, -3, -4, -5, 0.0499, 0.05}, 8, {-1, -2, -3, -4, -5, 0.05}},
        {{0.9, 0.8, 0.7, 0.6, 0.5, 0.01, 0.3}, 8, {0.9, 0.8, 0.7, 0.6, 0.5, 0.3}},
        {{0.01, 0.0, -2.0}, 8, {0.01, 0.0, -2.0}},
        {std::vector<double>(20, 0.5), 8, std::vector<double>(8, 0.5)},
        {{0.9, 0.8, 0.7}, 0, {}},
        {{}, 8, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scores_of(apply_soft_floor(hits_scoring(c.scores), c.cap)), c.kept);
    }
    // A NaN score fails the floor: kept among the first five only.
    const Hits early = apply_soft_floor(hits_scoring({1, 1, nan}), 8);
    ASSERT_EQ(early.size(), 3u);
    // NaN is not equal to itself, so comparing score lists as the table does could not pass here.
    EXPECT_TRUE(std::isnan(early[2].score));
    EXPECT_EQ(apply_soft_floor(hits_scoring({1, 1, 1, 1, 1, 1, nan}), 8).size(), 6u);
}

// The limit counts characters, not bytes: 800 euro signs take 2400 bytes and are all kept. The
// ellipsis comes on top of the 800 and only after a cut. Line feeds stay.
TEST(BuildExcerpts, NumbersFromOneAndCutsAt800Characters) {
    const std::string ascii800(800, 'a');
    std::string three_byte_800;
    for (int i = 0; i < 800; ++i) three_byte_800 += "\u20ac";
    const auto excerpts =
        build_excerpts({hit(1, 0, ascii800), hit(2, 0, ascii800 + "bc"),
                        hit(3, 0, three_byte_800 + "\u20ac"), hit(4, 0, "line\nfeed")});
    ASSERT_EQ(excerpts.size(), 4u);
    EXPECT_EQ(excerpts[0].text, ascii800);
    EXPECT_EQ(excerpts[1].text, ascii800 + "\u2026");
    EXPECT_EQ(excerpts[2].text, three_byte_800 + "\u2026");
    EXPECT_EQ(excerpts[3].text, "line\nfeed");
    for (std::size_t i = 0; i < excerpts.size(); ++i) {
        EXPECT_EQ(excerpts[i].n, i + 1);
        EXPECT_EQ(excerpts[i].filename, "f" + std::to_string(i + 1) + ".txt");
    }
}

// Only the line feed becomes a space; carriage returns and tabs stay. The limit counts characters,
// so 100 two-byte letters fit in 160. "ab\ncd" cut at 3 keeps "ab" and the space made from the
// line feed, then gains the ellipsis.
TEST(ShortenForDisplay, OneLineAndCutWithAnEllipsis) {
    std::string two_byte_100;
    for (int i = 0; i < 100; ++i) two_byte_100 += "\u00e9";
    const struct {
        std::string text;
        std::size_t max;
        std::string shown;
    } cases[] = {
        {std::string(60, 'n'), 60, std::string(60, 'n')},
        {std::string(61, 'n'), 60, std::string(60, 'n') + "\u2026"},
        {"a\nb", 60, "a b"},
        {"a\r\nb\tc", 60, "a\r b\tc"},
        {two_byte_100, 160, two_byte_100},
        {std::string(161, 'x'), 160, std::string(160, 'x') + "\u2026"},
        {"ab\ncd", 3, "ab \u2026"},
    };
    for (const auto& c : cases) EXPECT_EQ(shorten_for_display(c.text, c.max), c.shown) << c.text;
}

// 1 of 8 is 12.5 and goes down to 12, 3 of 8 is 37.5 and goes up to 38: halves go to the even
// neighbour. A total of 0 gives "0" rather than a division by zero.
TEST(Percent, RoundsHalvesToEvenAndAnEmptySetIsZero) {
    const struct {
        std::size_t count, total;
        std::string shown;
    } cases[] = {{1, 8, "12"}, {3, 8, "38"},  {5, 8, "62"},
                 {1, 3, "33"}, {2, 2, "100"}, {0, 0, "0"}};
    for (const auto& c : cases) EXPECT_EQ(percent(c.count, c.total), c.shown);
}

}  // namespace
}  // namespace app_lib::evaluation
