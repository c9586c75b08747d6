/*
 * Checks how exact search scores files by name, path and chunk text, and that the index used to
 * narrow the chunks to read never drops one that holds the query. The fixture collects file and
 * chunk rows in memory, and each search builds a fresh view and index from them, so rows must be
 * added before searching. The last test skips the fixture and compares exact_candidates with a
 * plain substring scan over many short queries.
 */
#include "search/exact_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "lib/utf8.h"

namespace app_lib::search {
namespace {

struct ExactSearchTest : testing::Test {
    // Derives the name and extension from the path: "/docs/Report-2024.pdf" gives
    // "Report-2024.pdf" and "pdf". A path without a slash is its own name, since npos + 1 wraps to
    // 0, and a name without a dot has an empty extension.
    void file(std::int64_t id, std::string path) {
        db::FileRow row;
        row.id = id;
        row.path = path;
        row.filename = path.substr(path.rfind('/') + 1);
        const auto dot = row.filename.rfind('.');
        row.extension = dot == std::string::npos ? "" : row.filename.substr(dot + 1);
        files.push_back(std::move(row));
    }
    // Ids start at 1 and indexes at 0, and both count across all files rather than within one. If
    // file 1 has three chunks, the first chunk of file 2 gets index 3.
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
        const SearchView view{
            make_snapshot_rows(std::vector<SnapshotFile>(files.begin(), files.end())),
            std::make_shared<const Bm25Index>(bm25_corpus_stats(chunks, 0)), nullptr};
        return exact_search(view, RowChunkTexts(chunks), query, filters, limit);
    }
    // Returns -1 for a file that is not among the hits, a value that none of the expected scores
    // has.
    double score_of(const std::vector<SearchResult>& hits, std::int64_t id) {
        for (const SearchResult& hit : hits)
            if (hit.file_id == id) return hit.score;
        return -1.0;
    }

    std::vector<db::FileRow> files;
    std::vector<db::ChunkRow> chunks;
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
    // The whole name equal to the query gives 100, a name that starts with it 60, a name that
    // holds it further in 50, and a match in the folder part alone 30.
    EXPECT_EQ(score_of(hits, 1), 100.0);
    EXPECT_EQ(score_of(hits, 2), 60.0);
    EXPECT_EQ(score_of(hits, 3), 50.0);
    EXPECT_EQ(score_of(hits, 4), 30.0);
    EXPECT_EQ(hits[3].match_type, MatchType::filename);
    // A hit without a matching chunk has no text to show, so its path stands in, even when just a
    // folder name matched.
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
    // A chunk with n occurrences adds 1 + log2(n) / 2. Here the name gives 60, the first chunk 1
    // and the second, with three occurrences, about 1.79, for a total near 62.79.
    EXPECT_NEAR(score_of(hits, 1), 60.0 + 1.0 + (std::log2(3.0) * 0.5 + 1.0), 1e-9);
    EXPECT_EQ(hits[0].match_type, MatchType::exact);
    EXPECT_EQ(hits[0].chunk_index, 1);
    EXPECT_EQ(hits[1].file_id, 2);
    // Two chunks with one occurrence each add 1 + 1, with nothing for the name notes.txt.
    EXPECT_EQ(hits[1].score, 2.0);  // found through its chunks alone
    EXPECT_EQ(hits[1].match_type, MatchType::exact);
    EXPECT_EQ(hits[1].chunk_index, 3);
    EXPECT_EQ(hits[1].relevance, Relevance::high);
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
    // In "aaaa" the matches start at 0 and 2, giving 1 + log2(2) / 2 = 1.5; counting overlaps
    // would find three and give about 1.79. Neither the name nor the path holds "aa", so the chunk
    // alone makes the score.
    EXPECT_EQ(hits[0].score, 1.5);  // two occurrences, not three
    EXPECT_TRUE(search("zebra").empty());
    // Without the filter both files match, so the single hit is due to the limit.
    EXPECT_EQ(search("aa", {}, 1).size(), 1u);
}

// The index only narrows what is read: every chunk whose text holds the query
// is among the candidates, whatever the query cuts through (words, their
// parts, punctuation, case, letters that lower-case to two).
TEST(ExactCandidates, EveryChunkThatHoldsTheQueryIsACandidate) {
    const std::vector<std::string> texts = {
        "The getUserName() call, snake_case_id and MediaType",
        "İstanbul İnvoice: naïve café (tax) -- taxes/2024",
        "aaaa report,report REPORT-q1 x_y_z",
        "Übergröße and übergrösse; C++ and C#",
        "plain words only here",
    };
    std::vector<db::ChunkRow> chunks;
    for (std::size_t i = 0; i < 40; ++i) {
        db::ChunkRow chunk;
        chunk.id = static_cast<std::int64_t>(i + 1);
        chunk.file_id = 1;
        // Each text appears in eight chunks, told apart by the number at the end.
        chunk.text = texts[i % texts.size()] + " " + std::to_string(i);
        chunks.push_back(std::move(chunk));
    }
    const Bm25Index index = bm25_corpus_stats(chunks, 0);
    std::size_t narrowed = 0;
    for (const std::string& text : texts) {
        const std::string lowered = utf8::to_lower(text);
        // Every piece of every text, of two to twelve bytes, as a query.
        for (std::size_t begin = 0; begin < text.size(); ++begin) {
            // The cuts fall on bytes, so a query can begin or end inside a multi-byte letter such
            // as the one in "café".
            for (std::size_t length = 2; length <= 12 && begin + length <= text.size(); ++length) {
                const std::string query = utf8::to_lower(text.substr(begin, length));
                const auto candidates = exact_candidates(index, query);
                // No value means that the index cannot narrow this query, which is different from
                // an empty list of candidates.
                if (!candidates) continue;
                ++narrowed;
                for (std::size_t doc = 0; doc < chunks.size(); ++doc) {
                    if (utf8::to_lower(chunks[doc].text).find(query) == std::string::npos) continue;
                    // The candidates are positions in chunks, not chunk ids, and must be in
                    // ascending order for the binary search to work.
                    ASSERT_TRUE(std::binary_search(candidates->begin(), candidates->end(), doc))
                        << "'" << query << "' in chunk " << doc;
                }
            }
        }
    }
    // Guards against an empty pass: if the index declined every query, the loops above would check
    // nothing.
    EXPECT_GT(narrowed, 500u);
    // An empty list says that no chunk can hold "zzzz". For "--", which one of the texts does
    // contain, there must be no list at all, because an empty one would hide that match.
    EXPECT_EQ(exact_candidates(index, "zzzz")->size(), 0u);
    EXPECT_FALSE(exact_candidates(index, "--"));
}

}  // namespace
}  // namespace app_lib::search
