/*
 * Checks the two ends of the search wire format: JSON read into SearchFilters, and SearchResult
 * written out as JSON. On the reading side, filters arrive as an object or as a positional array,
 * either directly or inside a command's arguments, and a refusal is compared by its whole message.
 * On the writing side, results built from one sample are compared as text, so key order, escaping
 * and spacing all count. One further test covers the cancel flag that copies of the filters share.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "search/records.h"
#include "support/wire_text.h"

namespace app_lib::search {
namespace {

// Takes the value out without checking for a parse failure, so the text must be valid JSON. The
// malformed cases below are valid JSON of the wrong shape, which leaves the refusal to the filter
// reader.
json::Json parse(std::string_view text) {
    return json::parse_strict(text).value();
}

// Values are taken as they stand, with no check of ranges or sense: sizeMax -5 lies below sizeMin
// 10, a file id may be negative, and hasGps is plain text. An unknown key is skipped together with
// everything nested in it.
TEST(SearchFilters, ReadsEveryWireFieldOfTheObjectForm) {
    auto filters = search_filters_from_json(parse(R"({
        "mode":"semantic","scope":"/a","scopes":["/b","/c"],"fileTypes":["pdf"],
        "excludePatterns":["tmp"],"dateFrom":"2024-01-01","dateTo":"2024-12-31",
        "dateField":"indexed","sizeMin":10,"sizeMax":-5,"camera":"canon","hasGps":"yes",
        "artist":"x","album":"y","yearFrom":1990,"yearTo":2000,"author":"z",
        "pageCountMin":1,"pageCountMax":9223372036854775807,"hasOcr":"no",
        "noAutoTypeFilter":true,"fileIds":[3,-4],"unknown":{"deep":[1,{"a":null}]}})"));
    ASSERT_TRUE(filters) << filters.error().message();
    EXPECT_EQ(filters->mode, SearchMode::semantic);
    EXPECT_EQ(filters->scope, "/a");
    EXPECT_EQ(filters->scopes, (std::vector<std::string>{"/b", "/c"}));
    EXPECT_EQ(filters->file_types, std::vector<std::string>{"pdf"});
    EXPECT_EQ(filters->exclude_patterns, std::vector<std::string>{"tmp"});
    EXPECT_EQ(filters->date_from, "2024-01-01");
    EXPECT_EQ(filters->date_to, "2024-12-31");
    EXPECT_EQ(filters->date_field, "indexed");
    EXPECT_EQ(filters->size_min, 10);
    EXPECT_EQ(filters->size_max, -5);
    EXPECT_EQ(filters->camera, "canon");
    EXPECT_EQ(filters->has_gps, "yes");
    EXPECT_EQ(filters->artist, "x");
    EXPECT_EQ(filters->album, "y");
    EXPECT_EQ(filters->year_from, 1990);
    EXPECT_EQ(filters->year_to, 2000);
    EXPECT_EQ(filters->author, "z");
    EXPECT_EQ(filters->page_count_min, 1);
    // The largest signed 64-bit value must arrive exactly; a detour through a double would round
    // it to 9223372036854775808.
    EXPECT_EQ(filters->page_count_max, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(filters->has_ocr, "no");
    EXPECT_TRUE(filters->no_auto_type_filter);
    EXPECT_EQ(filters->file_ids, (std::vector<std::int64_t>{3, -4}));
    // Neither of these two members is among the 22 wire values, so they stay unset after a read.
    EXPECT_FALSE(filters->semantic_query);
    EXPECT_FALSE(filters->cancel_flag);
}

TEST(SearchFilters, MissingAndNullValuesTakeTheirDefaults) {
    // Three ways to leave a value out: the key is missing, the array ends early, or an optional
    // value is null. Two elements are the shortest array shown to work; one holding the mode alone
    // is refused below.
    for (auto text : {R"({"mode":"hybrid"})", R"(["hybrid",null])",
                      R"({"mode":"hybrid","scope":null,"sizeMin":null,"camera":null})"}) {
        auto filters = search_filters_from_json(parse(text));
        ASSERT_TRUE(filters) << text << ": " << filters.error().message();
        EXPECT_EQ(filters->mode, SearchMode::hybrid);
        EXPECT_FALSE(filters->scope);
        EXPECT_TRUE(filters->scopes.empty());
        EXPECT_FALSE(filters->size_min);
        EXPECT_FALSE(filters->camera);
        EXPECT_FALSE(filters->no_auto_type_filter);
        EXPECT_TRUE(filters->file_ids.empty());
    }
}

// The three mode words byte for byte; any other text (a capital letter, the
// empty text) is the hybrid search.
TEST(SearchFilters, ModeTextsNameTheirModes) {
    const std::pair<const char*, SearchMode> cases[] = {
        {"semantic", SearchMode::semantic}, {"keyword", SearchMode::keyword},
        {"exact", SearchMode::exact},       {"hybrid", SearchMode::hybrid},
        {"Keyword", SearchMode::hybrid},    {"", SearchMode::hybrid}};
    for (const auto& [text, mode] : cases) {
        const auto filters = search_filters_from_json(json::Json{{"mode", text}});
        ASSERT_TRUE(filters) << text;
        EXPECT_EQ(filters->mode, mode) << text;
    }
    // Each mode must survive the trip to text and back. Since unknown text reads as hybrid, a
    // misspelt word for one of the other three would come back as the wrong mode and fail here.
    for (const SearchMode mode :
         {SearchMode::hybrid, SearchMode::semantic, SearchMode::keyword, SearchMode::exact})
        EXPECT_EQ(search_mode_from_text(to_string(mode)), mode);
}

TEST(SearchFilters, ArrayFormTakesValuesInDeclaredOrder) {
    // Position alone gives an element its meaning, so reordering the wire members breaks this
    // form. After mode, scope, three lists and three null date values, the 5 is the ninth element
    // and lands in size_min; size_max would be the tenth and stays unset.
    auto filters =
        search_filters_from_json(parse(R"(["keyword","/s",["/a"],["md"],[],null,null,null,5])"));
    ASSERT_TRUE(filters) << filters.error().message();
    EXPECT_EQ(filters->mode, SearchMode::keyword);
    EXPECT_EQ(filters->scope, "/s");
    EXPECT_EQ(filters->scopes, std::vector<std::string>{"/a"});
    EXPECT_EQ(filters->file_types, std::vector<std::string>{"md"});
    EXPECT_EQ(filters->size_min, 5);
    EXPECT_FALSE(filters->size_max);
}

TEST(SearchFilters, RefusesMalformedValues) {
    // Builds an array that is one element too long: 5 written out, 15 nulls from the loop (i from
    // 5 to 19), then false, an empty list and "extra", 23 in all against the 22 expected. The
    // first 22 have acceptable types, so only the length can be at fault.
    std::string full_array = R"(["hybrid",null,[],[],[])";
    for (int i = 5; i < 20; ++i) full_array += ",null";
    full_array += R"(,false,[],"extra"])";
    // Null is accepted for optional values such as scope, but refused for the mode, the lists and
    // the boolean. Whole floats are not turned into integers: 10.0 fails just as 1.5 does. An
    // integer of the right kind but out of range, 9223372036854775808 being one past the i64
    // maximum, is an invalid value and not an invalid type.
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {R"({})", "missing field `mode`"},
        {R"({"scope":"/a"})", "missing field `mode`"},
        {R"({"mode":null})", "invalid type: null, expected a string"},
        {R"({"mode":"hybrid","fileTypes":null})", "invalid type: null, expected a sequence"},
        {R"({"mode":"hybrid","fileTypes":["pdf",3]})",
         "invalid type: integer `3`, expected a string"},
        {R"({"mode":"hybrid","sizeMin":10.0})",
         "invalid type: floating point `10.0`, expected i64"},
        {R"({"mode":"hybrid","sizeMin":1.5})", "invalid type: floating point `1.5`, expected i64"},
        {R"({"mode":"hybrid","sizeMin":"10"})", "invalid type: string \"10\", expected i64"},
        {R"({"mode":"hybrid","sizeMax":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"mode":"hybrid","hasGps":true})", "invalid type: boolean `true`, expected a string"},
        {R"({"mode":"hybrid","noAutoTypeFilter":null})", "invalid type: null, expected a boolean"},
        {R"({"mode":"hybrid","fileIds":[1,2.5]})",
         "invalid type: floating point `2.5`, expected i64"},
        {R"(["hybrid"])", "invalid length 1, expected struct SearchFilters with 22 elements"},
        {R"([])", "invalid length 0, expected struct SearchFilters with 22 elements"},
        {full_array, "invalid length 23, expected fewer elements in array"},
        {R"(null)", "invalid type: null, expected struct SearchFilters"},
        {R"("hybrid")", "invalid type: string \"hybrid\", expected struct SearchFilters"},
        {R"(7)", "invalid type: integer `7`, expected struct SearchFilters"},
    };
    for (const auto& c : cases) {
        auto filters = search_filters_from_json(parse(c.text));
        // The assertion has to come first, because there is an error to read only when the reader
        // refused.
        ASSERT_FALSE(filters) << c.text;
        EXPECT_EQ(filters.error().message(), c.error) << c.text;
    }
}

TEST(SearchFilters, InvokeReadsTheFiltersArgument) {
    auto read = search_filters_from_invoke(parse(R"({"query":"q","filters":{"mode":"exact"}})"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->mode, SearchMode::exact);

    // Every refusal carries the argument and command names in front. An absent argument has its
    // own message, while a null one goes on to the filter reader and fails there as a wrong type.
    struct Case {
        const char* arguments;
        const char* error;
    } cases[] = {
        {R"({"query":"q"})",
         "invalid args `filters` for command `search`: missing field `filters`"},
        {R"({"filters":null})",
         "invalid args `filters` for command `search`: invalid type: null, expected struct "
         "SearchFilters"},
        {R"({"filters":{"mode":"hybrid","scopes":"/a"}})",
         "invalid args `filters` for command `search`: invalid type: string \"/a\", expected a "
         "sequence"},
    };
    for (const auto& c : cases) {
        auto refused = search_filters_from_invoke(parse(c.arguments));
        ASSERT_FALSE(refused) << c.arguments;
        EXPECT_EQ(refused.error().message(), c.error);
    }
}

// The copy is taken before the cancel, so the flag must be shared state and not a value copied
// with the filters. A caller can then stop a search that holds its own copy.
TEST(SearchFilters, CopiesShareTheCancelFlag) {
    SearchFilters filters;
    filters.cancel_flag = runtime::CancelFlag();
    SearchFilters copy = filters;
    filters.cancel_flag->cancel();
    EXPECT_TRUE(copy.cancel_flag->is_cancelled());
}

// Each awkward value has a purpose: quotes in the names need escaping, the two bytes after "caf"
// are one UTF-8 letter, the size is negative, and source_location is JSON kept as plain text.
SearchResult sample_result() {
    return SearchResult{
        .file_id = 42,
        .file_path = "/home/u/Report \"Q1\".pdf",
        .filename = "Report \"Q1\".pdf",
        .extension = "pdf",
        .chunk_text = "caf\xC3\xA9\nline",
        .chunk_index = 3,
        .relevance = Relevance::high,
        .score = 0.1,
        .modified_at = "2024-03-01T08:00:00+00:00",
        .size_bytes = -1,
        .match_type = MatchType::semantic,
        .matching_chunk_count = 2,
        .source_location = R"({"type":"page","value":3})",
        .matching_locations = {"p1", "p3"},
        .literal = {},
    };
}

// The expected text is made of raw literals, so \n and \" in it are the escapes as written on the
// wire. source_location stays an escaped string instead of becoming a nested object, and the
// literal member is not written at all.
TEST(SearchResult, WritesEveryFieldInDeclaredOrder) {
    EXPECT_EQ(
        test::wire_text(sample_result()),
        R"({"file_id":42,"file_path":"/home/u/Report \"Q1\".pdf","filename":"Report \"Q1\".pdf",)"
        R"("extension":"pdf","chunk_text":"café\nline","chunk_index":3,"relevance":"high",)"
        R"("score":0.1,"modified_at":"2024-03-01T08:00:00+00:00","size_bytes":-1,)"
        R"("match_type":"semantic","matching_chunk_count":2,)"
        R"("source_location":"{\"type\":\"page\",\"value\":3}","matching_locations":["p1","p3"]})");
}

TEST(SearchResult, WritesAbsentValuesAsNullAndBadTextLossily) {
    SearchResult result = sample_result();
    result.source_location.reset();
    result.matching_locations.clear();
    // Neither byte can occur in valid UTF-8. Each is replaced by its own U+FFFD, the bytes EF BF
    // BD, so two bad bytes give two replacement characters and the rest of the path is kept.
    result.file_path = "/data/\xFF\xFEname";
    // JSON has no notation for NaN or infinity, so both must come out as null to keep the text
    // parsable.
    for (double score : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        result.score = score;
        auto text = test::wire_text(result);
        EXPECT_NE(text.find(R"("score":null)"), std::string::npos) << text;
        // The closing brace in the pattern also pins matching_locations as the last key. An
        // emptied list is written as [], unlike the unset optional before it, which becomes null.
        EXPECT_NE(text.find(R"("source_location":null,"matching_locations":[]})"),
                  std::string::npos);
        EXPECT_NE(text.find("\"/data/\xEF\xBF\xBD\xEF\xBF\xBDname\""), std::string::npos);
    }
    EXPECT_EQ(test::wire_text(std::vector<SearchResult>{}), "[]");
    EXPECT_EQ(
        test::wire_text(std::vector{sample_result(), sample_result()}),
        "[" + test::wire_text(sample_result()) + "," + test::wire_text(sample_result()) + "]");
}

}  // namespace
}  // namespace app_lib::search
