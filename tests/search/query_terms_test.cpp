/*
 * Checks how a typed query is taken apart before a search: into lowercase terms, a rough intent,
 * the file types it asks for and the text left once type words or quote marks are removed. Most
 * tests run a table of queries through one function and print the query when a row fails. The
 * functions are linked by their rules on quotes and type words: quoted text is to be found as it
 * stands, and what query_types leaves over is the kind of text that literal matching takes as the
 * query without type words.
 */
#include <gtest/gtest.h>

#include "search/query_terms.h"

namespace app_lib::search {
namespace {

using Terms = std::vector<std::string>;

// A run that is cut yields its parts first and then the whole run, all in lowercase. Cuts come at
// underscores and where a small letter meets a capital, so "XMLReader" stays whole. Terms under
// two bytes are dropped: "x_y" leaves only the run itself, and "x" vanishes while "é", two bytes
// long, stays. Repeated words are kept.
TEST(SplitTerms, CutsRunsAtUnderscoresAndCaseChanges) {
    const struct {
        const char* text;
        Terms terms;
    } cases[] = {
        {"getUserName", {"get", "user", "name", "getusername"}},
        {"snake_case_id", {"snake", "case", "id", "snake_case_id"}},
        {"x_y", {"x_y"}},
        {"XMLReader", {"xmlreader"}},
        {"Hello hello", {"hello", "hello"}},
        {"parseXMLFile_2024", {"parse", "xmlfile", "2024", "parsexmlfile_2024"}},
        {"file2name", {"file2name"}},
        {"a_b_c", {"a_b_c"}},
        {"__", {"__"}},
        {"a b", {}},
        {"", {}},
        {"  \t ", {}},
        {"é 字 x", {"é", "字"}},
        {"Привет, МирДруг!", {"привет", "мир", "друг", "мирдруг"}},
        {"e-mail (draft)", {"mail", "draft"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_terms(c.text), c.terms) << c.text;
    }
}

TEST(SplitTerms, KeepsBytesThatAreNotUtf8OutOfTerms) {
    // The literal is in two pieces because c and d are hex digits and would otherwise be read as
    // part of the \xff escape.
    EXPECT_EQ(split_terms("ab\xff"
                          "cd"),
              (Terms{"ab", "cd"}));
}

// Matching ignores case and word boundaries, so "capital gains" counts as code though neither word
// is about code.
TEST(ClassifyQueryIntent, FirstListWithASubstringDecides) {
    const struct {
        const char* query;
        QueryIntent intent;
    } cases[] = {
        {"", QueryIntent::neutral},
        {"holiday in rome", QueryIntent::neutral},
        {"report with photos", QueryIntent::visual},
        {"capital gains", QueryIntent::code},
        {"Debugging tips", QueryIntent::code},
        {"Insurance CONTRACT", QueryIntent::document},
        {"meeting notes", QueryIntent::document},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_query_intent(c.query), c.intent) << c.query;
    }
    EXPECT_EQ(to_string(QueryIntent::visual), "visual");
    EXPECT_EQ(to_string(QueryIntent::neutral), "neutral");
}

// Tokens end at white space only, so "pdf?" and "pdf-export" name no type. A quote that is opened
// but not closed covers the rest of the query.
TEST(QueryTypeExtensions, WholeTokensOfTheFirstMatchingGroup) {
    const Terms images = {"jpg", "jpeg", "png", "gif", "bmp", "webp", "tiff",
                          "tif", "heic", "raw", "cr2", "nef", "arw"};
    const struct {
        const char* query;
        std::optional<Terms> extensions;
    } cases[] = {
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"my PDF files", Terms{"pdf"}},
        {"pdf-export", std::nullopt},
        {"pdf?", std::nullopt},
        {"report with photos", images},
        {"ebook pdf", Terms{"pdf"}},
        {"e-mail about the invoice", Terms{"eml"}},
        {"emailing", std::nullopt},
        {"Фото с моря", images},
        {"таблица продаж", Terms{"xlsx", "xls", "csv", "ods"}},
        {"notes\tfrom monday", Terms{"txt", "md"}},
        // A quoted phrase is text to find, never a type wish.
        {"\"code of conduct\"", std::nullopt},
        {"\u201Cscript for the school play\u201D", std::nullopt},
        {"\u201EFotos vom Strand\u201C", std::nullopt},
        {"\"the image of the town", std::nullopt},
        {"report \"with photos\" pdf", Terms{"pdf"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(query_type_extensions(c.query), c.extensions) << c.query;
    }
}

// Whether a query names a type and nothing else, and what it says besides.
TEST(QueryTypes, AloneOrAmongOtherWords) {
    const struct {
        const char* query;
        bool alone;
        // Only the type word is cut out and the spaces around it stay, hence the two spaces in "my
        // files". Words of another type, such as "videos" after "Photos", remain.
        const char* rest;
    } cases[] = {
        {"photos", true, ""},
        {"my PDF files", true, "my  files"},
        {"Photos and videos", true, " and videos"},
        {"when do the maintainer scripts run", false, "when do the maintainer  run"},
        {"Songs from 2019", false, " from 2019"},
        {"\"code\" review code", false, "\"code\" review "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto types = query_types(c.query);
        ASSERT_TRUE(types);
        EXPECT_EQ(types->alone, c.alone);
        EXPECT_EQ(types->rest, c.rest);
    }
    EXPECT_FALSE(query_types("\"code of conduct\""));
}

// The chosen types must all belong to the word's type: "jpg" alone satisfies "photos", but "jpg"
// with "pdf" does not. An empty choice satisfies nothing.
TEST(SatisfiedTypeWords, TypeWordsWhoseTypeTakesInEveryChosenType) {
    const Terms images = *query_type_extensions("photos");
    const struct {
        const char* query;
        Terms file_types;
        Terms words;
    } cases[] = {
        {"beach photos", images, {"photos"}},
        {"Beach PHOTOS and pictures", {"jpg"}, {"photos", "pictures"}},
        {"beach photos", {"jpg", "pdf"}, {}},
        {"beach photos", {}, {}},
        {"\"photos\" of the beach", images, {}},
        {"my music", {"mp3"}, {"music"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(satisfied_type_words(c.query, c.file_types), c.words) << c.query;
    }
}

TEST(PhraseText, TheQueryWithoutItsQuoteMarks) {
    EXPECT_EQ(phrase_text("\"set up the printer\""), "set up the printer");
    EXPECT_EQ(phrase_text(" \u201Cterms of the lease\u201D "), "terms of the lease");
    EXPECT_EQ(phrase_text("lease \"terms of\" pets"), "lease terms of pets");
    EXPECT_EQ(phrase_text("no quotes"), "no quotes");
}

}  // namespace
}  // namespace app_lib::search
