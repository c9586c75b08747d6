/*
 * Checks the text helpers on valid, broken and multi-byte UTF-8, and the JSON wrapper on what it
 * refuses to read and how it writes bad bytes. Inputs are spelled as escaped bytes where the exact
 * encoding matters. The helpers differ in how they treat invalid bytes: the lossy conversion and
 * the JSON dump replace them, while lower-casing and trimming leave them in place.
 */
#include <gtest/gtest.h>

#include "lib/json.h"
#include "lib/utf8.h"

namespace app_lib {
namespace {

// Each invalid byte becomes U+FFFD, three bytes long, except that the start of a sequence cut
// short counts as one: E2 82 gives one mark, the surrogate ED A0 80 gives three.
TEST(Utf8, ValidityAndLossyConversion) {
    struct Case {
        std::string input;
        bool valid;
        std::string lossy;
    } cases[] = {
        {"plain", true, "plain"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         false,
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", false, "\xEF\xBF\xBD"},  // truncated sequence: one replacement
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::is_valid(c.input), c.valid) << c.input;
        EXPECT_EQ(utf8::to_lossy(c.input), c.lossy) << c.input;
    }
}

TEST(Utf8, TruncatesOnCharacterBoundary) {
    std::string text =
        "ab\xC3\xA9"
        "c";  // "abéc"
    // The é fills bytes 2 and 3, so a limit of 3 would split it and the cut moves back to 2. A
    // limit of 4 takes it whole.
    EXPECT_EQ(utf8::truncate(text, 3), "ab");
    EXPECT_EQ(utf8::truncate(text, 4), "ab\xC3\xA9");
    EXPECT_EQ(utf8::truncate(text, 100), text);
    EXPECT_EQ(utf8::floor_char_boundary(text, 3), 2u);
}

// The result can differ in length from the input, so offsets into one do not fit the other.
// Invalid bytes are copied as they are, and letters after them are still lowered.
TEST(Utf8, LowerCasesFullyAndKeepsInvalidBytes) {
    struct Case {
        std::string input, lower;
    } cases[] = {
        {"Report FINAL.PDF", "report final.pdf"},
        {"\u0130stanbul", "i\u0307stanbul"},  // İ: the one mapping to two characters
        {"\u00C9T\u00C9 \u03A3\u039F\u03A6\u0399\u0391",
         "\u00E9t\u00E9 \u03C3\u03BF\u03C6\u03B9\u03B1"},
        {"\u1E9E \u0400 \U00010400", "\u00DF \u0450 \U00010428"},
        {"A\xFF\xE2\x82Z", "a\xFF\xE2\x82z"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8::to_lower(c.input), c.lower) << c.input;
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
    const struct {
        std::string_view text;
        std::string_view trimmed;
    } cases[] = {
        {" \t\n game \r", "game"},
        {"\u00a0\u2003mode\u3000\u2029", "mode"},
        {"\u200bzero\u200b", "\u200bzero\u200b"},  // a zero-width space is no white space
        {"   ", ""},
        {"a b", "a b"},
        {"x\xff ", "x\xff"},  // an invalid byte ends the trim
    };
    for (const auto& c : cases) EXPECT_EQ(utf8::trim_whitespace(c.text), c.trimmed) << c.text;
}

TEST(Json, StrictParserRefusesDuplicatesDepthAndTrailingText) {
    // Names need to be unique within one object; the inner `a` does not clash with the outer one.
    EXPECT_TRUE(json::parse_strict(R"({"a":1,"b":{"a":2}})"));
    EXPECT_EQ(json::parse_strict(R"({"a":1,"a":2})").error().message(), "duplicate field `a`");
    EXPECT_FALSE(json::parse_strict(R"({"a":1} x)"));
    EXPECT_FALSE(json::parse_strict(""));

    // Nesting 128 deep is accepted and 130 is refused. The brackets balance in both texts, so
    // depth alone makes the difference.
    std::string ok_deep = std::string(128, '[') + std::string(128, ']');
    std::string too_deep = std::string(130, '[') + std::string(130, ']');
    EXPECT_TRUE(json::parse_strict(ok_deep));
    EXPECT_FALSE(json::parse_strict(too_deep));
}

TEST(Json, DumpReplacesInvalidUtf8InsteadOfThrowing) {
    // The single byte FF is written as the three bytes of U+FFFD, so such a path cannot be turned
    // back into the original from the JSON.
    json::Json value = {{"path", std::string("/d/\xFF.txt")}};
    EXPECT_EQ(json::dump(value), "{\"path\":\"/d/\xEF\xBF\xBD.txt\"}");
}

}  // namespace
}  // namespace app_lib
