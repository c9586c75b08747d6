// The pieces of the duplicate search: file averages, the pair rules (size
// ratio, similarity floor, vector length), grouping through shared files,
// similarity bands and the report's sizes and totals.
#include <gtest/gtest.h>

#include "commands/duplicate_groups.h"
#include "support/maintenance_fixtures.h"

namespace app_lib::commands {
namespace {

// Sets just the id, path and size. The other text fields stay empty, which the JSON expected
// further down relies on.
db::FileRow file(std::int64_t id, std::int64_t size_bytes) {
    db::FileRow row;
    row.id = id;
    row.path = "/docs/" + std::to_string(id) + ".txt";
    row.size_bytes = size_bytes;
    return row;
}

TEST(AverageFileEmbeddings, MeansEachFilesEntriesToUnitLengthAndKeepsZeroMeansZero) {
    semantic::vector_store::VectorStore store(2);
    // An entry is a chunk id, the file id and the vector, so files 10 and 20 have two chunks and
    // file 30 has one.
    store.add({1, 10, std::vector<float>{3.0f, 0.0f}});
    store.add({2, 10, std::vector<float>{0.0f, 4.0f}});
    store.add({3, 20, std::vector<float>{1.0f, 1.0f}});
    store.add({4, 20, std::vector<float>{-1.0f, -1.0f}});
    store.add({5, 30, std::vector<float>{5.0f}});  // shorter: fills the leading values
    const FileVectors averages = average_file_embeddings(store);
    ASSERT_EQ(averages.size(), 3u);
    // The mean of (3,0) and (0,4) is (1.5,2) with length 2.5, which gives (0.6,0.8). The entries
    // are not scaled beforehand, otherwise both values would be equal.
    EXPECT_FLOAT_EQ(averages.at(10)[0], 0.6f);
    EXPECT_FLOAT_EQ(averages.at(10)[1], 0.8f);
    // Opposite vectors cancel out. A zero mean has no length to divide by, so it stays zero and
    // does not turn into NaN.
    EXPECT_EQ(averages.at(20), (std::vector<float>{0.0f, 0.0f}));
    // The single value is padded to (5,0) before scaling.
    EXPECT_EQ(averages.at(30), (std::vector<float>{1.0f, 0.0f}));
}

// The ratio is the smaller size over the larger and must be at least 0.75. The two vectors compare
// at 0.9 throughout, so the sizes and the threshold decide the outcome.
TEST(FindNearDuplicatePairs, AppliesTheSizeRatioTheFloorAndTheThreshold) {
    const FileVectors vectors = {{1, test::vector_at_similarity(4, 1.0f)},
                                 {2, test::vector_at_similarity(4, 0.9f)}};
    struct Case {
        std::int64_t first_size, second_size;
        float threshold;
        bool paired;
    };
    const Case cases[] = {
        {1000, 749, 0.5f, false},                               // ratio 0.749
        {1000, 750, 0.5f, true},                                // ratio 0.75
        {0, 1, 0.5f, true},                                     // both count as 1 byte
        {1000, 1000, 0.88f, true}, {1000, 1000, 0.95f, false},  // 0.9 lies under the threshold
        {1000, 1000, 0.0f, true},  // a low threshold stays at the floor
    };
    for (const Case& c : cases) {
        const std::vector<db::FileRow> files = {file(1, c.first_size), file(2, c.second_size)};
        const auto pairs = find_near_duplicate_pairs(files, vectors, c.threshold);
        EXPECT_EQ(pairs.size(), c.paired ? 1u : 0u)
            << c.first_size << " vs " << c.second_size << " at " << c.threshold;
    }
    // Below the floor nothing pairs, whatever the threshold.
    const FileVectors far = {{1, test::vector_at_similarity(4, 1.0f)},
                             {2, test::vector_at_similarity(4, 0.87f)}};
    // Equal sizes rule out the ratio as the cause: 0.87 is refused by the floor although the
    // threshold is 0.
    const std::vector<db::FileRow> files = {file(1, 100), file(2, 100)};
    EXPECT_TRUE(find_near_duplicate_pairs(files, far, 0.0f).empty());
}

TEST(FindNearDuplicatePairs, SkipsFilesWithoutVectorsAndVectorsOfOtherLengthsInListOrder) {
    // Files 1 and 5 pass the ratio with 290 / 300, about 0.97. Files 3 and 4 have equal sizes too,
    // so it is the vector length that keeps them apart.
    const std::vector<db::FileRow> files = {file(1, 300), file(2, 100), file(3, 100), file(4, 100),
                                            file(5, 290)};
    const FileVectors vectors = {{1, test::vector_at_similarity(4, 1.0f)},
                                 {3, test::vector_at_similarity(4, 1.0f)},
                                 {4, test::vector_at_similarity(6, 1.0f)},
                                 {5, test::vector_at_similarity(4, 0.95f)}};
    const auto pairs = find_near_duplicate_pairs(files, vectors, 0.9f);
    // Sizes 300 and 100 never meet; file 2 has no vector; file 4 has another length.
    ASSERT_EQ(pairs.size(), 1u);
    // The members of a pair are positions in the file list, not ids: 0 and 4 stand for files 1 and
    // 5.
    EXPECT_EQ(pairs[0].first, 0u);
    EXPECT_EQ(pairs[0].second, 4u);
    EXPECT_FLOAT_EQ(pairs[0].similarity, 0.95f);
}

TEST(GroupDuplicatePairs, JoinsChainsAndAveragesTheirPairs) {
    const std::vector<db::FileRow> files = {file(1, 10), file(2, 10), file(3, 10), file(4, 10),
                                            file(5, 10)};
    // A-B and B-C similar, A-C not; D alone; E only with itself.
    const std::vector<DuplicatePair> pairs = {{0, 1, 0.98f}, {1, 2, 0.92f}};
    // A file that appears in no pair gets no group, so files 4 and 5 are absent from the result.
    const auto groups = group_duplicate_pairs(files, pairs);
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].files.size(), 3u);
    // The group's files keep the order of the list.
    EXPECT_EQ(groups[0].files[0].id, 1);
    EXPECT_EQ(groups[0].files[2].id, 3);
    // (0.98 + 0.92) / 2 = 0.95. Just the pairs found are averaged, so the missing A-C pair does
    // not lower the value.
    EXPECT_FLOAT_EQ(groups[0].similarity, 0.95f);
    EXPECT_EQ(similarity_band(groups[0].similarity), "high");
}

TEST(SimilarityBand, BoundsBelongToTheHigherBand) {
    EXPECT_EQ(similarity_band(0.97f), "very_high");
    EXPECT_EQ(similarity_band(0.93f), "high");
    // Just below 0.93, to show that the value is not rounded up into the higher band.
    EXPECT_EQ(similarity_band(0.9299f), "medium");
    EXPECT_EQ(similarity_band(0.88f), "medium");
}

TEST(DuplicateReport, SizesOfIdenticalAndNearGroupsAndEmptyReport) {
    EXPECT_EQ(DuplicateReport().to_json(),
              json::OrderedJson::parse(R"({"groups":[],"total_groups":0,"total_wasted_bytes":0})"));

    DuplicateReport report;
    const std::vector<db::FileRow> identical = {file(1, 100), file(2, 100), file(3, 100)};
    // With true, the group comes out with a match type and a similarity of 1.0.
    report.add_identical(identical, true);
    report.add_near({{file(4, 100), file(5, 90), file(6, 80)}, 0.95f});
    const auto json = report.to_json();
    EXPECT_EQ(json["groups"][0]["count"], 3);
    EXPECT_EQ(json["groups"][0]["size_bytes"], 100);
    // One of three copies is kept, so 2 × 100 bytes are wasted.
    EXPECT_EQ(json["groups"][0]["wasted_bytes"], 200);
    EXPECT_EQ(json["groups"][0]["match_type"], "identical");
    EXPECT_EQ(json["groups"][0]["similarity"], 1.0);
    // A near group's size is that of its largest file, the one counted as kept. The waste is the
    // rest: 90 + 80 = 170.
    EXPECT_EQ(json["groups"][1]["size_bytes"], 100);
    EXPECT_EQ(json["groups"][1]["wasted_bytes"], 170);
    EXPECT_EQ(json["groups"][1]["similarity_band"], "high");
    EXPECT_EQ(json["groups"][1]["files"][1],
              json::OrderedJson::parse(R"({"id":5,"path":"/docs/5.txt","filename":"",)"
                                       R"("extension":"","size_bytes":90,"modified_at":""})"));
    EXPECT_EQ(json["total_groups"], 2);
    // The two groups share no file, so the total is the plain sum 200 + 170.
    EXPECT_EQ(json["total_wasted_bytes"], 370);
}

// File 2 links the two groups, so the total takes files 1, 2 and 3 as one set with a single file
// kept, the largest.
TEST(DuplicateReport, AFileInAnIdenticalAndANearGroupCountsOnceInTheTotal) {
    DuplicateReport report;
    const std::vector<db::FileRow> identical = {file(1, 100), file(2, 100)};
    report.add_identical(identical, true);                  // wastes 100
    report.add_near({{file(2, 100), file(3, 120)}, 0.9f});  // wastes 100 on its own
    const auto json = report.to_json();
    EXPECT_EQ(json["groups"][0]["wasted_bytes"], 100);
    EXPECT_EQ(json["groups"][1]["wasted_bytes"], 100);
    // Files 1, 2 and 3 once each: keeping the 120-byte file frees 200 bytes.
    EXPECT_EQ(json["total_wasted_bytes"], 200);
}

}  // namespace
}  // namespace app_lib::commands
