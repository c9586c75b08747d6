// The chunker: word windows of the indexing size with their overlap, the
// page-break markers turned into chunk locations, and the word count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "indexer/chunker.h"
#include "indexer/extractor/extracted_content.h"

namespace app_lib::indexer {
namespace {

using extractor::page_break_marker;
using extractor::PageKind;

// "w0 w1 ... w{n-1}"
std::string words(std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) text += (i > from ? " w" : "w") + std::to_string(i);
    return text;
}

std::string marker(std::string_view label) {
    return "\xEF\xBB\xBF<<PAGE_BREAK:" + std::string(label) + ">>\xEF\xBB\xBF";
}

std::string page(int n) {
    return "{\"type\":\"page\",\"value\":" + std::to_string(n) + "}";
}

TEST(Chunker, WindowsOfTheIndexingSizeStart462WordsApart) {
    struct Case {
        std::size_t words;
        std::vector<std::pair<std::size_t, std::size_t>> windows;  // [first, end) of each chunk
    } cases[] = {
        {1, {{0, 1}}},
        {512, {{0, 512}}},
        {513, {{0, 512}, {462, 513}}},
        {973, {{0, 512}, {462, 973}}},
        // The last window holds only the previous window's last 50 words.
        {974, {{0, 512}, {462, 974}, {924, 974}}},
        {1436, {{0, 512}, {462, 974}, {924, 1436}, {1386, 1436}}},
    };
    for (const Case& c : cases) {
        auto chunks = chunk_text(words(0, c.words), kChunkWords, kChunkOverlapWords);
        ASSERT_EQ(chunks.size(), c.windows.size()) << c.words << " words";
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].text, words(c.windows[i].first, c.windows[i].second))
                << c.words << " words, chunk " << i;
            EXPECT_EQ(chunks[i].source_location, std::nullopt);
        }
    }
}

TEST(Chunker, TextWithoutWordsGivesNoChunks) {
    for (std::string text : {std::string(), std::string(" \t\n\r\v\f"), std::string("\xE3\x80\x80"),
                             marker("page:1") + " " + marker("page:2")}) {
        EXPECT_TRUE(chunk_text(text, kChunkWords, kChunkOverlapWords).empty()) << text;
    }
}

TEST(Chunker, WhiteSpaceOfAnyKindSeparatesWordsAndBecomesOneSpace) {
    auto chunks = chunk_text(
        "a\n\nb \t c\xC2\xA0"
        "d\xE2\x80\x83"
        "e\xE3\x80\x80"
        "f  ",
        10, 2);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].text, "a b c d e f");

    auto long_word = chunk_text(std::string(5000, 'x'), kChunkWords, kChunkOverlapWords);
    ASSERT_EQ(long_word.size(), 1u);
    EXPECT_EQ(long_word[0].text.size(), 5000u);
}

TEST(Chunker, ChunksCarryTheLocationInForceAtTheirFirstWord) {
    // Page 1 holds words 0..499, page 2 words 500..979, page 3 the rest.
    const std::string text = page_break_marker(PageKind::page, 1) + words(0, 500) + " " +
                             page_break_marker(PageKind::page, 2) + words(500, 980) + "\n" +
                             page_break_marker(PageKind::page, 3) + words(980, 1000);
    auto chunks = chunk_text(text, kChunkWords, kChunkOverlapWords);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].source_location, page(1));  // spans pages 1 and 2
    EXPECT_EQ(chunks[1].source_location, page(1));  // starts at word 462
    EXPECT_EQ(chunks[2].source_location, page(2));  // starts at word 924
    EXPECT_EQ(chunks[0].text, words(0, 512));       // the markers are gone
}

TEST(Chunker, MarkerEdgeCases) {
    struct Case {
        std::string text;
        std::string expected_text;
        std::optional<std::string> location;
    } cases[] = {
        {"before " + marker("page:2") + "after", "before after", std::nullopt},
        // An empty page: the later of two markers at one position wins.
        {marker("page:1") + marker("page:2") + "text", "text", page(2)},
        {marker("sheet:x") + "a", "a", R"({"type":"sheet","value":0})"},
        {marker("page:-2") + "a", "a", page(-2)},
        {marker("page:+7") + "a", "a", page(7)},
        {marker("page:99999999999999999999") + "a", "a", page(0)},
        {marker("slide:") + "a", "a", R"({"type":"slide","value":0})"},
        {marker("cover") + "a", "a", std::nullopt},
        {marker("a\"b:1") + "x", "x", R"({"type":"a\"b","value":1})"},
        // Text touching a marker on both sides joins into one word.
        {"ab" + marker("page:1") + "cd", "abcd", std::nullopt},
        // Opening markers without a closing one stay as text, each once.
        {"x \xEF\xBB\xBF<<PAGE_BREAK:page:1 y \xEF\xBB\xBF<<PAGE_BREAK:z",
         "x \xEF\xBB\xBF<<PAGE_BREAK:page:1 y \xEF\xBB\xBF<<PAGE_BREAK:z", std::nullopt},
    };
    for (const Case& c : cases) {
        auto chunks = chunk_text(c.text, kChunkWords, kChunkOverlapWords);
        ASSERT_EQ(chunks.size(), 1u) << c.text;
        EXPECT_EQ(chunks[0].text, c.expected_text);
        EXPECT_EQ(chunks[0].source_location, c.location) << c.text;
    }
}

TEST(Chunker, AWordRunningAcrossAMarkerCountsBeforeIt) {
    // Words w0 w1 w2 w3 w4x y z, "w4x" joined across the page-2 marker, which
    // therefore stands at word 5: the window starting at the joined word is
    // still on page 1.
    const std::string text = marker("page:1") + "w0 w1 w2 w3 w4" + marker("page:2") + "x y z";
    auto chunks = chunk_text(text, 3, 1);
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks[2].text, "w4x y z");
    EXPECT_EQ(chunks[2].source_location, page(1));
    EXPECT_EQ(chunks[3].text, "z");
    EXPECT_EQ(chunks[3].source_location, page(2));
}

TEST(Chunker, CountsWordsAtUnicodeWhiteSpace) {
    EXPECT_EQ(count_words(""), 0u);
    EXPECT_EQ(count_words(" \t\n"), 0u);
    EXPECT_EQ(count_words("one  two\tthree"), 3u);
    EXPECT_EQ(count_words("a\xE3\x80\x80"
                          "b\xC2\x85"
                          "c"),
              3u);
    EXPECT_EQ(count_words("\xE2\x80\x8B"), 1u);  // zero-width space is no white space
    EXPECT_TRUE(is_blank("\t\xC2\xA0 "));
    EXPECT_FALSE(is_blank(" .\n"));
}

}  // namespace
}  // namespace app_lib::indexer
