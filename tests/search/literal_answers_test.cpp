// Literal answers keep their places whatever the semantic channel, recency or
// a file's name say: the searches below run over files that a text model
// finds nearest to the query (their vectors are the query's own), which hold
// none of its words, beside the files that hold them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "lib/time.h"
#include "search/keyword_scoring.h"
#include "search/literal_answers.h"
#include "search/query_terms.h"
#include "search/search_engine.h"
#include "support/db_test_database.h"
#include "support/fake_text_embedder.h"

namespace app_lib::search {
namespace {

// One size serves the fake embedder, both vector stores and the vectors written by add_file, so
// change it here and not at one of those places.
constexpr std::size_t kDimension = 16;
// The searches below ask for 20 hits while 30 or 40 decoys are stored, so a file ranked behind all
// the decoys would drop out of the list and rank_of would return 0.
constexpr std::size_t kLimit = 20;

using R = LiteralRank;

// Builds a hit from the values that the placing tests vary: score, rank and weight. The match type
// keeps its default, so the merge test sets it on each hit by itself.
SearchResult placed(std::int64_t file_id, double score, LiteralRank rank, double weight = 1.0) {
    SearchResult hit;
    hit.file_id = file_id;
    hit.filename = "f" + std::to_string(file_id) + ".txt";
    hit.score = score;
    hit.literal.rank = rank;
    hit.literal.weight = weight;
    return hit;
}

std::vector<std::int64_t> ids(const std::vector<SearchResult>& hits) {
    std::vector<std::int64_t> out;
    for (const auto& hit : hits) out.push_back(hit.file_id);
    return out;
}

// A missing file is recorded as a failure that does not stop the test, and 0.0 is returned, so a
// ratio built from it is meaningless but the remaining checks still run.
double score_of(const std::vector<SearchResult>& hits, std::int64_t file_id) {
    for (const auto& hit : hits)
        if (hit.file_id == file_id) return hit.score;
    ADD_FAILURE() << "file " << file_id << " missing";
    return 0.0;
}

// Equal neighbours count as sorted. So does a NaN, since each comparison with it is false, which
// is why the test with NaN input compares neighbours with EXPECT_LE instead of calling this.
bool sorted_by_score(const std::vector<SearchResult>& hits) {
    return std::is_sorted(hits.begin(), hits.end(),
                          [](const auto& a, const auto& b) { return a.score > b.score; });
}

// In the first case file 1 has the best score, 9, but goes last because it matches by meaning
// only, and file 4 leads with a score of 1 because it holds the phrase. Among the files holding
// some words, file 5 with weight 0.6 passes files 2 and 6 with 0.3, although its score of 6 is
// below their 8 and 7.5.
TEST(PlaceLiteralAnswers, OrdersByWhatFilesHoldThenByScore) {
    const struct {
        const char* name;
        std::vector<SearchResult> hits;  // sorted by score
        std::vector<std::int64_t> expected;
    } cases[] = {
        {"phrase, every word, some words by their weight, meaning; by score within each",
         {placed(1, 9, R::meaning_only), placed(2, 8, R::some_terms, 0.3),
          placed(6, 7.5, R::some_terms, 0.3), placed(3, 7, R::every_term),
          placed(5, 6, R::some_terms, 0.6), placed(4, 1, R::phrase)},
         {4, 3, 5, 2, 6, 1}},
        {"a list in its places stays as it is",
         {placed(1, 3, R::phrase), placed(2, 2, R::every_term), placed(3, 1, R::meaning_only)},
         {1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Placing reorders the list and rewrites scores in place, so each run works on a copy and
        // the case stays usable for the score checks after the loop.
        std::vector<SearchResult> hits = c.hits;
        place_literal_answers(hits);
        EXPECT_EQ(ids(hits), c.expected);
        EXPECT_TRUE(sorted_by_score(hits));
    }
    // Files of one place keep their proportions; a list in its places keeps its scores.
    std::vector<SearchResult> hits = cases[0].hits;
    place_literal_answers(hits);
    // Files 2 and 6 share rank and weight, so moving them below file 5 may change their scores but
    // has to keep the ratio 8 / 7.5, about 1.067. The second list needs no move, hence the exact
    // comparison with its old score.
    EXPECT_NEAR(score_of(hits, 2) / score_of(hits, 6), 8.0 / 7.5, 1e-12);
    hits = cases[1].hits;
    place_literal_answers(hits);
    EXPECT_EQ(score_of(hits, 3), 1.0);
}

// Rank decides even when scores are useless: file 2 leads with a score of 0, and file 1 ends last
// with 5. Scores of 0, -1 and NaN cannot simply be scaled, yet the list must still come out in
// descending order.
TEST(PlaceLiteralAnswers, ScoresThatAreNoNumberOrNotPositiveEndSorted) {
    std::vector<SearchResult> hits = {placed(1, 5, R::meaning_only), placed(2, 0, R::every_term),
                                      placed(3, -1, R::some_terms),
                                      placed(4, std::nan(""), R::some_terms)};
    place_literal_answers(hits);
    EXPECT_EQ(ids(hits), (std::vector<std::int64_t>{2, 3, 4, 1}));
    // EXPECT_LE fails when either side is NaN, and each of the four scores takes part in a
    // comparison, so this loop also checks that no NaN is left in the list.
    for (std::size_t i = 1; i < hits.size(); ++i) EXPECT_LE(hits[i].score, hits[i - 1].score);
}

TEST(LiteralQuery, GradesWhatAChunkHoldsOfTheWordsAsked) {
    // The counts are out of 100 chunks: "the" is in 90 of them, "2024" in 40 and "qx7plm" in 1.
    // Query words such as "up", "my" and "pdf" have no entry, so grading must also cope with terms
    // that come without a count.
    const TermStats stats{100,
                          50.0,
                          {{"booking", 30},
                           {"qx7plm", 1},
                           {"2024", 40},
                           {"the", 90},
                           {"invoice", 20},
                           {"nordlicht", 1},
                           {"printer", 5},
                           {"set", 10}}};
    const struct {
        const char* query;
        // Holds the query with its type words cut out, or nullopt when there is no such form. The
        // same query and text show the effect: given "Nordlicht invoice " the chunk holds the
        // phrase, but with nullopt "pdf" is still asked for and the chunk holds only some terms.
        // The double space left by a cut in the middle must not break the phrase.
        std::optional<std::string_view> without_type_words;
        const char* text;
        LiteralRank rank;
    } cases[] = {
        {"the booking", std::nullopt, "booking made", R::every_term},  // "the" asks for nothing
        {"booking qx7plm", std::nullopt, "QX7PLM", R::every_term},     // a rare code
        {"booking 2024", std::nullopt, "in 2024", R::some_terms},      // a common number
        {"booking 2024", std::nullopt, "the end", R::meaning_only},    // function words only
        {"the", std::nullopt, "the end", R::every_term},  // all terms when none is content
        {"set up the printer", std::nullopt, "how to set up the printer", R::phrase},
        {"set up the printer", std::nullopt, "set the printer up", R::every_term},
        // A type word among other words asks for a type, not for a word.
        {"Nordlicht invoice pdf", "Nordlicht invoice ", "Nordlicht invoice 2291", R::phrase},
        {"Nordlicht pdf invoice", "Nordlicht  invoice", "Nordlicht invoice 2291", R::phrase},
        {"Nordlicht invoice pdf", std::nullopt, "Nordlicht invoice 2291", R::some_terms},
        // With nothing else to hold, the type word is the word.
        {"my pdf files", "my  files", "a pdf of the files", R::every_term},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " / " + c.text);
        const LiteralQuery literal(c.query, c.without_type_words, stats, nullptr);
        EXPECT_EQ(literal.chunk_match(0, c.text).rank, c.rank);
    }
}

// With one query word in each chunk, the two weights are shares of the whole query and add up to
// 1. The word found in 1 of 100 chunks takes the larger share, the one found in 40 the smaller.
// Rarity alone does not lift "Nordlicht" to every_term, though "qx7plm" with the same count gets
// there in the test above.
TEST(LiteralQuery, RarerWordsWeighMore) {
    const TermStats stats{100, 50.0, {{"budget", 40}, {"nordlicht", 1}}};
    const LiteralQuery literal("budget Nordlicht", std::nullopt, stats, nullptr);
    const LiteralMatch common = literal.chunk_match(0, "the budget");
    const LiteralMatch rare = literal.chunk_match(0, "Nordlicht GmbH");
    EXPECT_EQ(common.rank, R::some_terms);
    EXPECT_EQ(rare.rank, R::some_terms);
    EXPECT_LT(common.weight, rare.weight);
    EXPECT_NEAR(common.weight + rare.weight, 1.0, 1e-12);
}

// The first list comes from the semantic search and the second from the keyword search, with
// scores on scales that cannot be compared, such as 0.9 and 40. What the keyword list says a file
// holds decides the order: files 3 and 2 hold the whole query and go first, and file 1 follows.
TEST(WithWholeQueryAnswers, PutsEveryWordKeywordFilesBeforeTheNearestInMeaning) {
    SearchResult near = placed(1, 0.9, R::some_terms);
    near.match_type = MatchType::semantic;
    SearchResult nearer_whole = placed(2, 0.5, R::some_terms);
    nearer_whole.match_type = MatchType::semantic;
    // Shares its file id with nearer_whole, so the merge must return file 2 once: it keeps the
    // semantic match type but takes the rank every_term from this hit.
    SearchResult whole = placed(2, 14.0, R::every_term);
    whole.match_type = MatchType::content;
    SearchResult only_keywords = placed(3, 30.0, R::phrase);
    only_keywords.match_type = MatchType::content;
    // Has the highest score of the keyword list but holds only some of the words, so it must not
    // enter a list that was answered by vectors.
    SearchResult partial = placed(4, 40.0, R::some_terms);
    partial.match_type = MatchType::content;

    const auto merged =
        with_whole_query_answers({near, nearer_whole}, {partial, only_keywords, whole}, 10);
    EXPECT_EQ(ids(merged), (std::vector<std::int64_t>{3, 2, 1}));
    EXPECT_DOUBLE_EQ(merged[0].score, 0.9);  // as strong as the nearest in meaning
    EXPECT_EQ(merged[1].match_type, MatchType::semantic);
    EXPECT_EQ(merged[1].literal.rank, R::every_term);
    // File 1 came in as some_terms, but the keyword list does not name it as holding the whole
    // query, so it is graded down to meaning_only.
    EXPECT_EQ(merged[2].literal.rank, R::meaning_only);
    EXPECT_EQ(with_whole_query_answers({near, nearer_whole}, {whole}, 1).size(), 1u);

    // A semantic list that the keyword channel answered (no vectors) stays.
    EXPECT_EQ(ids(with_whole_query_answers({partial}, {whole}, 10)),
              (std::vector<std::int64_t>{4}));
}

// A search engine over files of its own and their vectors: decoys that a
// text model finds nearest to the query (their vectors are the query's own)
// but that hold none of its words, beside the files that hold them.
struct NearFilesIndex {
    NearFilesIndex() {
        // The engine is built without a query embedder and gets the fake one here. Tests that want
        // a search without the text model replace it with nullptr afterwards.
        engine->reset_query_embedder(std::make_shared<test::FakeTextEmbedder>(kDimension));
        connect_index_changed(hook, engine);
    }

    // Every chunk gets the vector of `vector_text`; the file was last changed
    // `days_old` days ago.
    void add_file(const std::string& path, const std::vector<std::string>& texts,
                  const std::string& vector_text, int days_old = 0) {
        std::vector<db::ChunkRow> chunks;
        for (std::size_t i = 0; i < texts.size(); ++i)
            chunks.push_back(test::make_chunk(static_cast<std::int64_t>(i), texts[i]));
        // The extension is what follows the last dot. In a path without a dot rfind returns npos,
        // adding 1 wraps it to 0, and the whole path would become the extension, so give each path
        // one.
        db::FileRow file = test::make_file(path, path.substr(path.rfind('.') + 1));
        file.modified_at = timefmt::format_rfc3339_utc(std::chrono::system_clock::now() -
                                                       std::chrono::days(days_old));
        auto stored = database.db->store_file_with_chunks(file, chunks);
        // ASSERT_TRUE leaves only this helper, not the calling test, so after a failed store the
        // test goes on without the file and its later checks may fail as well.
        ASSERT_TRUE(stored) << stored.error().message();
        const auto vector = test::FakeTextEmbedder::vector_for(vector_text, kDimension);
        // Vectors are keyed by the chunk and file ids that the database has just handed out, so
        // the rows must be stored before this step. All chunks of a file share one vector.
        text_store->write([&](auto& store) {
            for (const std::int64_t chunk_id : stored->chunk_ids)
                store.add({chunk_id, stored->file_id, vector});
        });
    }

    // Files of two long chunks each, as near to `query` as a vector can be.
    void add_decoys(const std::string& query, std::size_t count) {
        // Each word carries the decoy's number and its own, as in "decoy3x12", so decoys share no
        // words with each other or with the queries used here. Both chunks of a decoy have the
        // same 70 words.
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

    std::vector<std::string> names(const std::string& query, const std::string& mode) {
        // add_file writes straight to the database and the vector store without going through the
        // engine, so the index-changed hook runs before each search.
        hook();
        SearchFilters filters;
        filters.mode = search_mode_from_text(mode);
        auto found = engine->search(query, filters, kLimit);
        // The error text is read only when the check fails, because the streamed message is not
        // evaluated otherwise. A failed search then yields an empty list, which rank_of reports as
        // 0.
        EXPECT_TRUE(found) << found.error().message();
        std::vector<std::string> out;
        if (found)
            for (const SearchResult& hit : *found) out.push_back(hit.filename);
        return out;
    }

    // 1-based rank of the file in the answer, 0 when missing.
    std::size_t rank_of(const std::string& filename, const std::string& query,
                        const std::string& mode) {
        const std::vector<std::string> found = names(query, mode);
        const auto at = std::ranges::find(found, filename);
        return at == found.end() ? 0 : static_cast<std::size_t>(at - found.begin()) + 1;
    }

    // Members are built in the order written here, and the engine takes the database and the text
    // store in its initializer, so both must stay above it.
    test::TestDatabase database;
    // Shared with the engine, so vectors that add_file writes later are seen by its searches. The
    // engine's other store is created in place below and gets no vectors from this fixture.
    std::shared_ptr<semantic::SharedVectorStore> text_store =
        std::make_shared<semantic::SharedVectorStore>(
            semantic::vector_store::VectorStore(kDimension));
    std::shared_ptr<SearchEngine> engine =
        std::make_shared<SearchEngine>(database.db, text_store,
                                       std::make_shared<semantic::SharedVectorStore>(
                                           semantic::vector_store::VectorStore(kDimension)));
    db::IndexChangedHook hook;
};

TEST(LiteralAnswersAmongNearFiles, TheFileHoldingTheQueryComesFirst) {
    const struct {
        const char* name;
        const char* query;
        const char* file;
        std::vector<std::string> text;
        const char* mode;
    } cases[] = {
        {"the only file holding the phrase",
         "titanium kayak paddle",
         "gear.xlsx",
         {"Item Price Two-person tent 320 Titanium kayak paddle 240 Sleeping bag 180"},
         "hybrid"},
        {"the same in semantic mode",
         "titanium kayak paddle",
         "gear.xlsx",
         {"Item Price Two-person tent 320 Titanium kayak paddle 240 Sleeping bag 180"},
         "semantic"},
        {"a rare code among other words",
         "seat confirmation QX7PLM",
         "booking.eml",
         {"Your booking reference is QX7PLM, seat 14C, one checked bag."},
         "hybrid"},
        {"the only file holding part of the query",
         "quarterly budget forecast meeting",
         "notes.txt",
         {"Budget meeting on Monday: the forecast numbers are due next week."},
         "hybrid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh index for each case keeps the decoys of one query out of the next. The expected
        // file gets the vector of "unrelated", so its words have to bring it to the top past 40
        // files that carry the query's vector.
        NearFilesIndex index;
        index.add_decoys(c.query, 40);
        index.add_file(std::string("/docs/") + c.file, c.text, "unrelated");
        EXPECT_EQ(index.rank_of(c.file, c.query, c.mode), 1u);
    }
}

// The only file with all three words is a short note; longer files each hold
// one of them, several times.
TEST(LiteralAnswers, CoverageOfTheQueryOutweighsOneFrequentTerm) {
    NearFilesIndex index;
    // Without an embedder there is no query vector, so the hybrid search below has to rank by
    // words as the keyword search does.
    index.engine->reset_query_embedder(nullptr);
    // Adds 60 words to the longer files, while the note stays at ten. A chunk that short is
    // normally damped, but not when it holds every term of a query of several words. The note has
    // all three terms once each, in another order than the query, and must beat "committee" four
    // times in the handbook.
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

// What was typed orders the list before a file's age, a word in other files'
// names and the nearest vectors: with the text model and without it.
TEST(LiteralAnswersAmongNearFiles, WhatWasTypedBeatsAgeNamesAndTypeWords) {
    struct File {
        const char* path;
        const char* text;
        int days_old;
    };
    // Appends the same 40 words to each file, so that neither a very short text nor a large
    // difference in length decides the order.
    const auto padded = [](std::string text) {
        for (int i = 0; i < 40; ++i) text += " line" + std::to_string(i);
        return text;
    };
    const struct {
        const char* name;
        const char* query;
        std::vector<File> files;
        // Compared as a set, since two files can be equally good answers: in the last case both
        // Nordlicht invoices must lead, the .txt as well as the .pdf, in whichever order.
        std::vector<std::string> first;  // the files the list must begin with, in any order
    } cases[] = {
        {"an old file holding every word above new ones holding some",
         "quarterly budget review",
         {{"/work/finance notes.txt", "The quarterly budget review found travel above plan.", 700},
          {"/notes/party budget.txt", "Budget for the party: drinks and a cake.", 1},
          {"/notes/kettle review.txt", "A review of the new kettle: it boils fast.", 2},
          {"/notes/school budget.txt", "The school budget for the trip to the zoo.", 0},
          {"/notes/film review.txt", "My review of the film we saw on Friday.", 3},
          {"/notes/garden budget.txt", "Garden budget: soil, seeds and a hose.", 1},
          {"/notes/review prep.txt", "Points for the review with my manager.", 0}},
         {"finance notes.txt"}},
        {"a rare code in the text above a common word in names",
         "QX7TZP9 ferry",
         {{"/mail/reservation.eml", "Your crossing to the island is booked under QX7TZP9.", 400},
          {"/travel/ferry plan.txt", "Ferry at nine, ferry back at six, ferry tickets.", 0},
          {"/travel/ferry plan 2.docx", "The ferry leaves from pier four; ferry times.", 0},
          {"/notes/ferry.txt", "Ferry timetable for the summer.", 0}},
         {"reservation.eml"}},
        {"a rare name in the text above a common word in names",
         "Thorvaldsen ferry",
         {{"/letters/letter.txt", "Dear Mr Thorvaldsen, thank you for the boat trip.", 400},
          {"/travel/ferry plan.txt", "Ferry at nine, ferry back at six, ferry tickets.", 0},
          {"/travel/ferry plan 2.docx", "The ferry leaves from pier four; ferry times.", 0},
          {"/notes/ferry.txt", "Ferry timetable for the summer.", 0}},
         {"letter.txt"}},
        {"a type word said in passing asks for no word",
         "Nordlicht invoice pdf",
         {{"/finance/nordlicht 0311.pdf", "Nordlicht invoice 0311 for the roof repair.", 300},
          {"/finance/nordlicht 0402.txt", "Nordlicht invoice 0402 for the gutter.", 300},
          {"/finance/other.pdf", "An invoice from the plumber.", 0},
          {"/finance/manual.pdf", "The pdf manual of the heat pump.", 0}},
         {"nordlicht 0311.pdf", "nordlicht 0402.txt"}},
    };
    // The decoys are stored in both rounds, but their vectors can matter only in the second, where
    // the query gets a vector too.
    for (const bool with_model : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (with_model ? ", with the text model" : ""));
            NearFilesIndex index;
            if (!with_model) index.engine->reset_query_embedder(nullptr);
            index.add_decoys(c.query, 30);
            for (const File& file : c.files)
                index.add_file(file.path, {padded(file.text)}, "unrelated", file.days_old);
            std::vector<std::string> found = index.names(c.query, "hybrid");
            // Must come before the resize, which would pad a shorter list with empty names and
            // hide that files are missing.
            ASSERT_GE(found.size(), c.first.size());
            found.resize(c.first.size());
            std::ranges::sort(found);
            std::vector<std::string> first = c.first;
            std::ranges::sort(first);
            EXPECT_EQ(found, first);
        }
    }
}

}  // namespace
}  // namespace app_lib::search
