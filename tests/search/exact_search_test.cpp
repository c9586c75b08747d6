#include "search/exact_search.h"

#include <gtest/gtest.h>

#include <cmath>

namespace app_lib::search {
namespace {

struct ExactSearchTest : testing::Test {
    void file(std::int64_t id, std::string path) {
        db::FileRow row;
        row.id = id;
        row.path = path;
        row.filename = path.substr(path.rfind('/') + 1);
        const auto dot = row.filename.rfind('.');
        row.extension = dot == std::string::npos ? "" : row.filename.substr(dot + 1);
        files.push_back(std::move(row));
    }
    void chunk(std::int64_t file_id, std::string text) {
        db::ChunkRow row;
        row.id = static_cast<std::int64_t>(chunks.size()) + 1;
        row.file_id = file_id;
        row.chunk_index = static_cast<std::int64_t>(chunks.size());
        row.text = std::move(text);
        chunks.push_back(std::move(row));
    }
    std::vector<SearchResult> search(std::string_view query, const SearchFilters& filters = {},
                                     std::size_t limit = 20) {
        rows = make_snapshot_rows(std::make_shared<const std::vector<db::ChunkRow>>(chunks),
                                  std::make_shared<const std::vector<db::FileRow>>(files));
        return exact_search(*rows, query, filters, limit);
    }
    double score_of(const std::vector<SearchResult>& hits, std::int64_t id) {
        for (const SearchResult& hit : hits)
            if (hit.file_id == id) return hit.score;
        return -1.0;
    }

    std::vector<db::FileRow> files;
    std::vector<db::ChunkRow> chunks;
    std::shared_ptr<const SnapshotRows> rows;
};

TEST_F(ExactSearchTest, NameAndPathScoresIgnoreCase) {
    file(1, "/docs/report");
    file(2, "/docs/Report-2024.pdf");
    file(3, "/docs/annual report.pdf");
    file(4, "/Reports/summary.txt");
    file(5, "/docs/other.txt");
    const auto hits = search("REPORT");
    ASSERT_EQ(hits.size(), 4u);
    EXPECT_EQ(hits[0].file_id, 1);
    EXPECT_EQ(score_of(hits, 1), 100.0);
    EXPECT_EQ(score_of(hits, 2), 60.0);
    EXPECT_EQ(score_of(hits, 3), 50.0);
    EXPECT_EQ(score_of(hits, 4), 30.0);
    EXPECT_EQ(hits[3].match_type, "filename");
    EXPECT_EQ(hits[3].chunk_text, "File: /Reports/summary.txt");
}

TEST_F(ExactSearchTest, ChunkOccurrencesAddToTheNameScoreAndTheRichestChunkShows) {
    file(1, "/docs/report-q1.txt");
    chunk(1, "the report is due");
    chunk(1, "report, report and REPORT");
    chunk(1, "nothing here");
    file(2, "/docs/notes.txt");
    chunk(2, "a report once");
    chunk(2, "a report again");  // a tie keeps the earlier chunk
    const auto hits = search("report");
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_NEAR(score_of(hits, 1), 60.0 + 1.0 + (std::log2(3.0) * 0.5 + 1.0), 1e-9);
    EXPECT_EQ(hits[0].match_type, "exact");
    EXPECT_EQ(hits[0].chunk_index, 1);
    EXPECT_EQ(hits[1].file_id, 2);
    EXPECT_EQ(hits[1].score, 2.0);  // found through its chunks alone
    EXPECT_EQ(hits[1].match_type, "exact");
    EXPECT_EQ(hits[1].chunk_index, 3);
    EXPECT_EQ(hits[1].relevance, "high");
}

TEST_F(ExactSearchTest, OccurrencesDoNotOverlapAndFiltersRejectFilesAndTheirChunks) {
    file(1, "/a/one.txt");
    chunk(1, "aaaa");
    file(2, "/a/aa.pdf");
    chunk(2, "aa aa aa");
    SearchFilters only_text;
    only_text.file_types = {"txt"};
    const auto hits = search("aa", only_text);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].file_id, 1);
    EXPECT_EQ(hits[0].score, 1.5);  // two occurrences, not three
    EXPECT_TRUE(search("zebra").empty());
    EXPECT_EQ(search("aa", {}, 1).size(), 1u);
}

}  // namespace
}  // namespace app_lib::search
