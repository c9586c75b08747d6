#include <gtest/gtest.h>

#include <cmath>

#include "search/keyword_scoring.h"
#include "search/query_terms.h"
#include "support/keyword_term_stats.h"

namespace app_lib::search {
namespace {

std::string filler(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += " w" + std::to_string(i);
    return text;
}

KeywordQuery query_of(const std::string& text, std::uint64_t chunks = 1000, double average = 100,
                      std::uint64_t df = 10, bool fuzzy = false) {
    TermStats stats{chunks, average, {}};
    std::vector<std::string> terms = split_terms(text);
    for (const auto& term : terms) stats.document_frequency[term] = df;
    return make_keyword_query(std::move(terms), stats, text, fuzzy);
}

TEST(ScoreChunkText, Bm25WorkedExample) {
    // Two terms found once each in a chunk of 100 words, N = 1000, df = 10.
    const std::string chunk = "alpha beta" + filler(98);
    const auto score = score_chunk_text(query_of("alpha gamma beta delta"), chunk);
    const double idf = std::log(990.5 / 10.5 + 1.0);
    EXPECT_NEAR(idf, 4.5574, 1e-4);
    ASSERT_TRUE(score);
    // Two of four terms: the two misses add nothing, then coverage 0.65.
    EXPECT_NEAR(*score, 2 * 2 * idf * 0.65, 1e-9);
    EXPECT_NEAR(*score_chunk_text(query_of("alpha beta x"), chunk), 18.23 * 1.0, 0.01);
}

TEST(ScoreChunkText, CoverageCapPhraseAndDamping) {
    const std::string long_text = "one two three" + filler(97);
    const struct {
        const char* query;
        std::string chunk;
        bool scored;
    } cases[] = {
        // No query term held exactly: no score (the constant per term no longer scores misses).
        {"nothing here", long_text, false},
        {"one zz9 zz8 zz7", long_text, false},         // 25 % covered
        {"one two zz9 zz8 zz7 zz6", long_text, true},  // 33 % covered
        {"one two three", long_text, true},
    };
    for (const auto& c : cases) {
        const auto score = score_chunk_text(query_of(c.query), c.chunk);
        EXPECT_EQ(score.has_value(), c.scored) << c.query;
    }

    // A term counted 15 times weighs as 10.
    std::string repeated;
    for (int i = 0; i < 15; ++i) repeated += "echo ";
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += "echo ";
    EXPECT_DOUBLE_EQ(*score_chunk_text(query_of("echo zz"), repeated + filler(85)),
                     *score_chunk_text(query_of("echo zz"), ten + filler(90)));

    // A 10-word chunk: x3 for the phrase; x0.15 for its length unless it
    // holds every term of a query of several.
    const std::string short_chunk = "see the big red fox run away now ok fine";
    const KeywordQuery phrase = query_of("red fox");
    const double idf = phrase.idf[0];
    const double norm = scoring::length_norm(10, 100);
    const double term = scoring::term_weight(idf, 1, norm);
    EXPECT_NEAR(*score_chunk_text(phrase, short_chunk), 2 * term * 3.0, 1e-12);
    EXPECT_NEAR(*score_chunk_text(query_of("fox red"), short_chunk), 2 * term, 1e-12);
    EXPECT_NEAR(*score_chunk_text(query_of("fox"), short_chunk), term * 3.0 * 0.15, 1e-12);
    EXPECT_NEAR(*score_chunk_text(query_of("fox owl"), short_chunk), term * 0.65 * 0.15, 1e-12);
}

TEST(ScoreChunkText, NearMissesOnlyWhenFuzzyAndForLongEnoughTerms) {
    const std::string chunk = "the invoice was recieved yesterday id" + filler(60);
    const auto score = [&](const char* q, bool fuzzy) {
        return score_chunk_text(query_of(q, 1000, 100, 10, fuzzy), chunk);
    };
    // A prefix adds K = 0.7 per occurrence; a near miss K = 0.5.
    ASSERT_TRUE(score("yesterday invo", true));
    EXPECT_GT(*score("yesterday invo", true), *score("yesterday invo", false));
    EXPECT_GT(*score("yesterday received", true), *score("yesterday received", false));
    // Two-byte terms match only exactly; four-byte terms get no edit distance.
    EXPECT_EQ(*score("yesterday ie", true), *score("yesterday ie", false));
    EXPECT_EQ(*score("yesterday thw", true), *score("yesterday thw", false));
    // Only a prefix relation and no exact term: no score.
    EXPECT_FALSE(score("invo", true));
}

TEST(ScoreChunkText, RepeatedQueryTermCountsTwice) {
    const std::string chunk = "report" + filler(99);
    const KeywordQuery twice = query_of("report report");
    ASSERT_EQ(twice.terms.size(), 2u);
    const double norm = scoring::length_norm(100, 100);
    EXPECT_NEAR(*score_chunk_text(twice, chunk), 2 * scoring::term_weight(twice.idf[0], 1, norm),
                1e-12);
}

TEST(KeywordTermStats, CountsEachChunkOncePerTerm) {
    std::vector<db::ChunkRow> chunks(3);
    chunks[0].text = "tax tax tax return";
    chunks[1].text = "the tax office";
    chunks[2].text = "a b";
    const std::vector<std::string> terms = {"tax", "return", "missing", "tax"};
    const TermStats stats = test::keyword_term_stats(chunks, terms);
    EXPECT_EQ(stats.chunk_count, 3u);
    EXPECT_DOUBLE_EQ(stats.average_length, 9.0 / 3.0);
    EXPECT_EQ(stats.document_frequency.at("tax"), 2u);
    EXPECT_EQ(stats.document_frequency.at("return"), 1u);
    EXPECT_FALSE(stats.document_frequency.contains("missing"));
    EXPECT_EQ(test::keyword_term_stats({}, terms).average_length, 1.0);
}

TEST(ContainsWholePhrase, BoundariesAreNonAsciiAlphanumerics) {
    const struct {
        const char* text;
        const char* phrase;
        bool found;
    } cases[] = {
        {"the red fox", "red fox", true},
        {"(red fox)", "red fox", true},
        {"red fox", "red fox", true},
        {"bored fox", "red fox", false},
        {"red foxes", "red fox", false},
        {"red fox2", "red fox", false},
        {"red_fox", "red", true},
        {"éred fox", "red fox", true},
        {"foxes and a fox", "fox", true},
        {"ééa éé", "éé", true},
        {"ééa", "éé", false},
        {"abc", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(contains_whole_phrase(c.text, c.phrase), c.found) << c.text << " / " << c.phrase;
    }
}

TEST(WithinEditDistance, UnrestrictedDamerauLevenshtein) {
    const struct {
        const char* a;
        const char* b;
        std::size_t max;
        bool within;
    } cases[] = {
        {"receive", "recieve", 1, true},   // one transposition
        {"receive", "receiver", 1, true},  // one insertion
        {"receive", "deceiver", 1, false},
        {"ca", "abc", 2, true},  // 2 with free transposition; the restricted form needs 3
        {"ca", "abc", 1, false},
        {"привет", "првиет", 1, true},  // counted in characters, not bytes
        {"kitten", "sitting", 2, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(within_edit_distance(code_points(c.a), code_points(c.b), c.max), c.within)
            << c.a << " / " << c.b;
        // The cheap test before it never rules out a pair within the window.
        if (c.within) {
            EXPECT_TRUE(character_sets_close(character_set(c.a), character_set(c.b), c.max))
                << c.a << " / " << c.b;
        }
    }
    EXPECT_FALSE(character_sets_close(character_set("invoice"), character_set("budgets"), 2));
}

}  // namespace
}  // namespace app_lib::search
