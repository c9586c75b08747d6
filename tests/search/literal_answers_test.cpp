// Literal answers keep their places whatever the semantic channel says: the
// searches below run over files that a text model finds nearest to the query
// (their vectors are the query's own), which hold none of its words, beside
// the files that hold them.
#include <gtest/gtest.h>

#include <algorithm>

#include "search/keyword_scoring.h"
#include "search/literal_answers.h"
#include "search/query_terms.h"
#include "search/search_engine.h"
#include "support/db_test_database.h"
#include "support/fake_text_embedder.h"

namespace app_lib::search {
namespace {

constexpr std::size_t kDimension = 16;
constexpr std::size_t kLimit = 20;

SearchResult ranked(std::int64_t file_id, double score, LiteralRank rank) {
    SearchResult hit;
    hit.file_id = file_id;
    hit.filename = "f" + std::to_string(file_id) + ".txt";
    hit.score = score;
    hit.literal_rank = rank;
    return hit;
}

std::vector<std::int64_t> ids(const std::vector<SearchResult>& hits) {
    std::vector<std::int64_t> out;
    for (const auto& hit : hits) out.push_back(hit.file_id);
    return out;
}

bool sorted_by_score(const std::vector<SearchResult>& hits) {
    return std::is_sorted(hits.begin(), hits.end(),
                          [](const auto& a, const auto& b) { return a.score > b.score; });
}

TEST(KeepLiteralAnswers, MovesAsLittleAsThePlacesAsk) {
    using R = LiteralRank;
    const struct {
        const char* name;
        std::vector<SearchResult> hits;
        std::vector<std::int64_t> anchored;
        std::vector<std::int64_t> expected;
    } cases[] = {
        {"meaning-only files sink below the last whole-query file, in their order",
         {ranked(1, 9, R::meaning_only), ranked(2, 8, R::plain), ranked(3, 7, R::meaning_only),
          ranked(4, 6, R::whole_query), ranked(5, 5, R::meaning_only)},
         {},
         {2, 4, 1, 3, 5}},
        {"an anchored file moves up to the third place",
         {ranked(1, 9, R::plain), ranked(2, 8, R::plain), ranked(3, 7, R::plain),
          ranked(4, 6, R::plain), ranked(5, 5, R::plain)},
         {5},
         {1, 2, 5, 3, 4}},
        {"two anchored files take two of the first three places",
         {ranked(1, 9, R::plain), ranked(2, 8, R::plain), ranked(3, 7, R::plain),
          ranked(4, 6, R::plain), ranked(5, 5, R::plain)},
         {2, 5},
         {1, 2, 5, 3, 4}},
        {"a list that keeps its places stays as it is",
         {ranked(1, 9, R::whole_query), ranked(2, 8, R::meaning_only), ranked(3, 7, R::plain)},
         {3},
         {1, 2, 3}},
        {"both at once: the whole-query anchor above the meaning-only files",
         {ranked(1, 9, R::meaning_only), ranked(2, 8, R::meaning_only),
          ranked(3, 7, R::meaning_only), ranked(4, 6, R::meaning_only), ranked(5, 5, R::plain),
          ranked(6, 4, R::whole_query)},
         {6},
         {5, 6, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SearchResult> hits = c.hits;
        keep_literal_answers(hits, c.anchored);
        EXPECT_EQ(ids(hits), c.expected);
        EXPECT_TRUE(sorted_by_score(hits));
    }
}

TEST(WithWholeQueryAnswers, PutsWholeQueryKeywordFilesBeforeTheNearestInMeaning) {
    SearchResult near = ranked(1, 0.9, LiteralRank::plain);
    near.match_type = MatchType::semantic;
    SearchResult nearer_whole = ranked(2, 0.5, LiteralRank::plain);
    nearer_whole.match_type = MatchType::semantic;
    SearchResult whole = ranked(2, 14.0, LiteralRank::whole_query);
    whole.match_type = MatchType::content;
    SearchResult only_keywords = ranked(3, 30.0, LiteralRank::whole_query);
    only_keywords.match_type = MatchType::content;
    SearchResult partial = ranked(4, 40.0, LiteralRank::plain);
    partial.match_type = MatchType::content;

    const auto merged =
        with_whole_query_answers({near, nearer_whole}, {partial, only_keywords, whole}, 10);
    EXPECT_EQ(ids(merged), (std::vector<std::int64_t>{3, 2, 1}));
    EXPECT_DOUBLE_EQ(merged[0].score, 0.9);  // as strong as the nearest in meaning
    EXPECT_EQ(merged[1].match_type, MatchType::semantic);
    EXPECT_EQ(merged[2].literal_rank, LiteralRank::meaning_only);
    EXPECT_EQ(with_whole_query_answers({near, nearer_whole}, {whole}, 1).size(), 1u);

    // A semantic list that the keyword channel answered (no vectors) stays.
    EXPECT_EQ(ids(with_whole_query_answers({partial}, {whole}, 10)),
              (std::vector<std::int64_t>{4}));
}

TEST(QueryCoverage, WholeQueryMeansEveryContentTermOrARareCode) {
    TermStats stats{100, 50.0, {{"booking", 30}, {"qx7plm", 1}, {"2024", 40}, {"the", 90}}};
    const auto rank_of = [&](const char* query, const char* text) {
        const KeywordQuery keyword = make_keyword_query(split_terms(query), stats, query, false);
        return QueryCoverage(keyword, stats, nullptr).literal_rank(0, text);
    };
    using R = LiteralRank;
    EXPECT_EQ(rank_of("the booking", "booking made"), R::whole_query);  // "the" is no content
    EXPECT_EQ(rank_of("booking qx7plm", "QX7PLM"), R::whole_query);     // a rare code
    EXPECT_EQ(rank_of("booking 2024", "in 2024"), R::plain);            // a common number
    EXPECT_EQ(rank_of("booking 2024", "the end"), R::meaning_only);     // function words only
    EXPECT_EQ(rank_of("the", "the end"), R::whole_query);  // all terms when none is content
}

// A search engine over files of its own and their vectors: decoys that a
// text model finds nearest to the query (their vectors are the query's own)
// but that hold none of its words, beside the files that hold them.
struct NearFilesIndex {
    NearFilesIndex() {
        engine->reset_query_embedder(std::make_shared<test::FakeTextEmbedder>(kDimension));
        connect_index_changed(hook, engine);
    }

    // Every chunk gets the vector of `vector_text`.
    void add_file(const std::string& path, const std::vector<std::string>& texts,
                  const std::string& vector_text) {
        std::vector<db::ChunkRow> chunks;
        for (std::size_t i = 0; i < texts.size(); ++i)
            chunks.push_back(test::make_chunk(static_cast<std::int64_t>(i), texts[i]));
        const std::string extension = path.substr(path.rfind('.') + 1);
        auto stored = database.db->store_file_with_chunks(test::make_file(path, extension), chunks);
        ASSERT_TRUE(stored) << stored.error().message();
        const auto vector = test::FakeTextEmbedder::vector_for(vector_text, kDimension);
        text_store->write([&](auto& store) {
            for (const std::int64_t chunk_id : stored->chunk_ids)
                store.add({chunk_id, stored->file_id, vector});
        });
    }

    // Files of two long chunks each, as near to `query` as a vector can be.
    void add_decoys(const std::string& query, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            std::vector<std::string> texts;
            for (int part = 0; part < 2; ++part) {
                std::string text;
                for (int word = 0; word < 70; ++word)
                    text += "decoy" + std::to_string(i) + "x" + std::to_string(word) + " ";
                texts.push_back(text);
            }
            add_file("/near/decoy " + std::to_string(i) + ".txt", texts, query);
        }
    }

    // 1-based rank of the file in the answer, 0 when missing.
    std::size_t rank_of(const std::string& filename, const std::string& query,
                        const std::string& mode) {
        hook();
        SearchFilters filters;
        filters.mode = search_mode_from_text(mode);
        auto found = engine->search(query, filters, kLimit);
        EXPECT_TRUE(found) << found.error().message();
        if (!found) return 0;
        for (std::size_t i = 0; i < found->size(); ++i)
            if ((*found)[i].filename == filename) return i + 1;
        return 0;
    }

    test::TestDatabase database;
    std::shared_ptr<semantic::SharedVectorStore> text_store =
        std::make_shared<semantic::SharedVectorStore>(
            semantic::vector_store::VectorStore(kDimension));
    std::shared_ptr<SearchEngine> engine =
        std::make_shared<SearchEngine>(database.db, text_store,
                                       std::make_shared<semantic::SharedVectorStore>(
                                           semantic::vector_store::VectorStore(kDimension)));
    db::IndexChangedHook hook;
};

TEST(LiteralAnswersAmongNearFiles, KeywordAnswersKeepTheirPlaces) {
    const struct {
        const char* name;
        const char* query;
        const char* file;  // the keyword channel's first file
        std::vector<std::string> text;
        const char* mode;
        std::size_t worst_rank;
    } cases[] = {
        {"the only file holding the phrase",
         "titanium kayak paddle",
         "gear.xlsx",
         {"Item Price Two-person tent 320 Titanium kayak paddle 240 Sleeping bag 180"},
         "hybrid",
         1},
        {"the same in semantic mode",
         "titanium kayak paddle",
         "gear.xlsx",
         {"Item Price Two-person tent 320 Titanium kayak paddle 240 Sleeping bag 180"},
         "semantic",
         1},
        {"a rare code among other words",
         "seat confirmation QX7PLM",
         "booking.eml",
         {"Your booking reference is QX7PLM, seat 14C, one checked bag."},
         "hybrid",
         1},
        {"the keyword channel's first file holds part of the query",
         "quarterly budget forecast meeting",
         "notes.txt",
         {"Budget meeting on Monday: the forecast numbers are due next week."},
         "hybrid",
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NearFilesIndex index;
        index.add_decoys(c.query, 40);
        index.add_file(std::string("/docs/") + c.file, c.text, "unrelated");
        const std::size_t rank = index.rank_of(c.file, c.query, c.mode);
        EXPECT_GE(rank, 1u);
        EXPECT_LE(rank, c.worst_rank);
    }
}

// The only file with all three words is a short note; longer files each hold
// one of them, several times.
TEST(LiteralAnswers, CoverageOfTheQueryOutweighsOneFrequentTerm) {
    NearFilesIndex index;
    index.engine->reset_query_embedder(nullptr);
    const auto padded = [](std::string text) {
        for (int i = 0; i < 60; ++i) text += " filler" + std::to_string(i);
        return text;
    };
    index.add_file("/notes/minutes.txt",
                   {"Minutes: the committee of the Lisbon harbour met on Monday."}, "x");
    index.add_file("/work/handbook.docx",
                   {padded("The committee meets monthly; the committee chair and the committee "
                           "secretary report to the committee.")},
                   "x");
    index.add_file("/work/offsite.odp",
                   {padded("Offsite in Lisbon, Lisbon old town, Lisbon tram.")}, "x");
    index.add_file("/music/harbour.txt",
                   {padded("Harbour lights over the harbour, harbour songs.")}, "x");
    index.add_file("/work/board.txt", {padded("The board and the committee agreed on the budget.")},
                   "x");
    index.add_file("/travel/lisbon.txt", {padded("Lisbon trip: flights to Lisbon and a hotel.")},
                   "x");
    for (const char* mode : {"keyword", "hybrid"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(index.rank_of("minutes.txt", "Lisbon harbour committee", mode), 1u);
    }
}

}  // namespace
}  // namespace app_lib::search
