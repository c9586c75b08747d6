#include <gtest/gtest.h>

#include <set>

#include "lib/time.h"
#include "search/fusion.h"

namespace app_lib::search {
namespace {

const auto kNow = std::chrono::system_clock::now();
// A query whose words no hit below holds: every file stands in one place.
const LiteralQuery kNoWords("", std::nullopt, {}, nullptr);

SearchResult hit(std::int64_t file_id, double score = 1.0, std::string dir = "/docs") {
    SearchResult result;
    result.file_id = file_id;
    result.filename = "f" + std::to_string(file_id) + ".txt";
    result.file_path = dir + "/" + result.filename;
    result.extension = "txt";
    result.score = score;
    result.matching_chunk_count = 1;
    return result;
}

// A file-name hit whose name matches every content term of the query.
FileNameHit name(std::int64_t file_id, double score, std::string dir = "/docs") {
    return {hit(file_id, score, std::move(dir)), 1.0};
}

// A hit of the keyword channel.
SearchResult text_hit(std::int64_t file_id, double score) {
    SearchResult result = hit(file_id, score);
    result.match_type = MatchType::content;
    return result;
}

SearchResult aged(std::int64_t file_id, double score, int days_old) {
    SearchResult result = text_hit(file_id, score);
    result.modified_at = timefmt::format_rfc3339_utc(kNow - std::chrono::days(days_old));
    return result;
}

ImageRecordSource records_for_any_file() {
    return [](std::int64_t id) -> std::optional<SearchResult> {
        SearchResult record = hit(id, 0.0);
        record.match_type = MatchType::image;
        return record;
    };
}

double score_of(const std::vector<SearchResult>& results, std::int64_t file_id) {
    for (const auto& result : results)
        if (result.file_id == file_id) return result.score;
    ADD_FAILURE() << "file " << file_id << " missing";
    return 0.0;
}

// File 1 stands at rank 0 of the semantic list (weight 1.8); file 2 is placed
// by each case. Both files share every factor of the final score, so the
// ratio of their scores is the ratio of their fused weights.
TEST(FuseChannels, ChannelWeightsByReciprocalRank) {
    struct Case {
        const char* name;
        QueryIntent intent;
        std::function<void(ChannelLists&, std::vector<ImageHit>&)> place;
        double weight;
    };
    const std::vector<Case> cases = {
        {"keyword rank 0", QueryIntent::neutral,
         [](ChannelLists& l, auto&) { l.keyword.push_back(hit(2)); }, 1.0},
        {"keyword and semantic rank 0", QueryIntent::neutral,
         [](ChannelLists& l, auto&) {
             l.keyword.push_back(hit(2));
             l.semantic.insert(l.semantic.begin(), hit(2));
         },
         2.8},  // file 1 moves to semantic rank 1
        {"file name scored 25", QueryIntent::neutral,
         [](ChannelLists& l, auto&) { l.file_name.push_back(name(2, 25.0)); }, 3.0},
        {"file name scored above 50", QueryIntent::neutral,
         [](ChannelLists& l, auto&) { l.file_name.push_back(name(2, 80.0)); }, 5.0},
        {"image, visual query", QueryIntent::visual,
         [](auto&, std::vector<ImageHit>& i) {
             i.push_back({2, 0.5f});
         },
         6.0},
        {"image, neutral query", QueryIntent::neutral,
         [](auto&, std::vector<ImageHit>& i) {
             i.push_back({2, 0.5f});
         },
         3.5},
        {"image, document query", QueryIntent::document,
         [](auto&, std::vector<ImageHit>& i) {
             i.push_back({2, 0.5f});
         },
         1.5},
        {"image adds to a file found elsewhere", QueryIntent::code,
         [](ChannelLists& l, std::vector<ImageHit>& i) {
             l.keyword.push_back(hit(2));
             i.push_back({2, 0.5f});
         },
         2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChannelLists lists;
        lists.semantic.push_back(hit(1));
        std::vector<ImageHit> images;
        c.place(lists, images);
        const auto fused =
            fuse_channels(lists, kNoWords, images, records_for_any_file(), c.intent, 10, kNow);
        const double file1_divisor = lists.semantic.front().file_id == 1 ? 61.0 : 62.0;
        EXPECT_NEAR(score_of(fused, 2) / score_of(fused, 1),
                    (c.weight / 61.0) / (1.8 / file1_divisor), 1e-9);
    }
}

TEST(FuseChannels, ImageChannelKeepsTenHitsStrictlyAboveTheFloor) {
    std::vector<ImageHit> images = {{100, kImageSimilarityFloor}};
    for (std::int64_t id = 1; id <= 11; ++id) images.push_back({id, 0.9f - 0.01f * id});
    std::vector<std::int64_t> asked;
    const ImageRecordSource source = [&](std::int64_t id) {
        asked.push_back(id);
        return records_for_any_file()(id);
    };
    const auto fused = fuse_channels({}, kNoWords, images, source, QueryIntent::visual, 50, kNow);

    std::set<std::int64_t> listed;
    for (const auto& result : fused) {
        listed.insert(result.file_id);
        EXPECT_EQ(result.match_type, MatchType::image);
    }
    EXPECT_EQ(listed, (std::set<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(asked.size(), 10u);
}

TEST(FuseChannels, ImageOnlyFilesRejectedByTheirSourceAreNotListed) {
    const ImageRecordSource filtered = [](std::int64_t id) -> std::optional<SearchResult> {
        if (id == 2) return std::nullopt;  // e.g. outside the chosen file types
        return records_for_any_file()(id);
    };
    const std::vector<ImageHit> images = {{2, 0.9f}, {3, 0.8f}};
    const auto fused = fuse_channels({}, kNoWords, images, filtered, QueryIntent::visual, 10, kNow);
    ASSERT_EQ(fused.size(), 1u);
    EXPECT_EQ(fused[0].file_id, 3);
}

TEST(FuseChannels, QuarterCutOffNoiseDemotionRelevanceAndLimit) {
    ChannelLists lists;
    lists.file_name = {name(1, 50.0), name(2, 0.0)};  // 5/61 against 1/62: below a quarter
    auto fused = fuse_channels(lists, kNoWords, {}, {}, QueryIntent::neutral, 10, kNow);
    ASSERT_EQ(fused.size(), 1u);
    EXPECT_EQ(fused[0].file_id, 1);
    EXPECT_EQ(fused[0].relevance, Relevance::high);
    EXPECT_EQ(fused[0].match_type, MatchType::filename);

    lists.file_name[0] = name(1, 50.0, "/p/node_modules/x");  // 0.75/61 now trails 1/62
    fused = fuse_channels(lists, kNoWords, {}, {}, QueryIntent::neutral, 10, kNow);
    ASSERT_EQ(fused.size(), 2u);
    EXPECT_EQ(fused[0].file_id, 2);

    EXPECT_EQ(fuse_channels(lists, kNoWords, {}, {}, QueryIntent::neutral, 1, kNow).size(), 1u);
    EXPECT_TRUE(fuse_channels(lists, kNoWords, {}, {}, QueryIntent::neutral, 0, kNow).empty());
}

TEST(FuseChannels, ChunkCountsAndLocationsComeFromKeywordThenSemanticHits) {
    ChannelLists lists;
    SearchResult keyword = hit(1);
    keyword.matching_chunk_count = 2;
    keyword.matching_locations = {"Page 1"};
    SearchResult semantic = hit(1, 2.0);  // the better hit gives the record
    semantic.matching_chunk_count = 3;
    semantic.matching_locations = {"Page 4", "Page 1"};
    lists.keyword = {keyword};
    lists.semantic = {semantic};
    lists.file_name = {name(2, 50.0)};
    const auto fused = fuse_channels(lists, kNoWords, {}, {}, QueryIntent::neutral, 10, kNow);
    ASSERT_EQ(fused.size(), 2u);
    for (const auto& result : fused) {
        if (result.file_id == 1) {
            EXPECT_EQ(result.matching_chunk_count, 3u);
            EXPECT_EQ(result.matching_locations, (std::vector<std::string>{"Page 1", "Page 4"}));
            EXPECT_EQ(result.match_type, MatchType::semantic);
        } else {
            EXPECT_EQ(result.matching_chunk_count, 1u);
            EXPECT_TRUE(result.matching_locations.empty());
        }
    }
}

// A keyword hit adds its weight by rank times its score against the best
// keyword hit, so a runaway winner keeps its lead over a newer file one rank
// below it, while a near tie still goes to the newer file. Semantic hits
// count the same way by their similarity.
TEST(FuseChannels, KeywordHitsWeighByRankAndByScoreAgainstTheBest) {
    struct Case {
        const char* name;
        double first_score, second_score;
        std::int64_t expected_first;
    };
    const Case cases[] = {
        {"runaway winner, two years old", 79.0, 14.0, 1},
        {"near tie, the newer file wins", 10.0, 9.9, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChannelLists lists;
        lists.keyword = {aged(1, c.first_score, 730), aged(2, c.second_score, 0)};
        const auto fused = fuse_channels(lists, kNoWords, {}, {}, QueryIntent::neutral, 10, kNow);
        ASSERT_EQ(fused.size(), 2u);
        EXPECT_EQ(fused[0].file_id, c.expected_first);
    }

    ChannelLists lists;
    lists.keyword = {text_hit(1, 8.0), text_hit(2, 2.0), text_hit(3, std::nan(""))};
    lists.semantic = {hit(4, 0.9), hit(5, 0.8)};
    const auto fused = fuse_channels(lists, kNoWords, {}, {}, QueryIntent::neutral, 10, kNow);
    EXPECT_NEAR(score_of(fused, 2) / score_of(fused, 1), (0.25 / 62.0) / (1.0 / 61.0), 1e-9);
    EXPECT_EQ(score_of(fused, 3), 0.0);  // a score that is no number adds nothing
    EXPECT_NEAR(score_of(fused, 5) / score_of(fused, 4), (0.8 / 0.9) * 61.0 / 62.0, 1e-9);
}

// Keyword scores already carry the intent's category factor, which the final
// score applies once: a code file that leads the keyword list of a code
// question keeps a full share rather than being counted twice.
TEST(FuseChannels, TheCategoryFactorCountsOnceForKeywordHits) {
    SearchResult script = text_hit(1, 2.0 * 2.0);  // code file, raw score 2, code intent x2
    script.extension = "py";
    SearchResult note = text_hit(2, 3.0 * 0.5);  // document, raw score 3, code intent x0.5
    ChannelLists lists;
    lists.keyword = {note, script};
    const auto fused = fuse_channels(lists, kNoWords, {}, {}, QueryIntent::code, 10, kNow);
    // note: 1/61 (best raw score) x 0.5; script: (2/3)/62 x 2.
    EXPECT_NEAR(score_of(fused, 1) / score_of(fused, 2), ((2.0 / 3.0) / 62.0 * 2.0) / (0.5 / 61.0),
                1e-9);
}

// The quarter cut-off drops weak name, meaning and image matches, never a
// file the keyword channel found: the keyword pass listed it, and the hybrid
// pass replaces that list.
TEST(FuseChannels, TheQuarterCutOffSparesKeywordHits) {
    ChannelLists lists;
    lists.keyword = {text_hit(1, 10.0), text_hit(2, 1.0)};
    lists.file_name = {name(1, 50.0), name(3, 0.0)};
    lists.semantic = {hit(1, 0.9), hit(4, 0.1)};
    const auto fused = fuse_channels(lists, kNoWords, {}, {}, QueryIntent::neutral, 10, kNow);
    std::set<std::int64_t> listed;
    for (const auto& result : fused) listed.insert(result.file_id);
    EXPECT_EQ(listed, (std::set<std::int64_t>{1, 2}));
}

}  // namespace
}  // namespace app_lib::search
