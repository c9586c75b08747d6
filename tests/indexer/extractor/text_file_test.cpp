/*
 * Checks how files are read as plain text: what survives unchanged, what is rewritten, and which
 * contents or paths are refused. Each file test writes real bytes into its own temporary directory
 * and reads them back through read_text_file, or through extract_file where the refusal message
 * matters. The last test needs no files and pins down the line splitting and trimming helpers on
 * short literals.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "indexer/extractor/extractor.h"
#include "indexer/extractor/text_file.h"
#include "support/image_fixtures.h"
#include "support/image_ocr_fake.h"
#include "support/pdf_fixtures.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace app_lib::indexer::extractor {
namespace {

std::string numbered_lines(int count, std::string_view line_end) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + std::string(line_end);
    return text;
}

// Up to 10,000 lines the text keeps its own line ends and byte order mark. With 10,001 CRLF lines
// the first 10,000 come back joined by plain "\n" with none after the last, hence the substr that
// drops one character. Bytes that are not valid UTF-8 each turn into U+FFFD in either position of
// the sample.
TEST(ReadTextFile, KeepsTextUpToTheLineCapAndJoinsTheFirstLinesBeyondIt) {
    test::TempDir dir;
    struct Case {
        std::string name;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"empty", "", ""},
        {"bom and crlf kept", "\xEF\xBB\xBFone\r\ntwo\r\n", "\xEF\xBB\xBFone\r\ntwo\r\n"},
        {"exactly the cap", numbered_lines(10'000, "\r\n"), numbered_lines(10'000, "\r\n")},
        {"cap without final line feed", numbered_lines(9'999, "\n") + "last",
         numbered_lines(9'999, "\n") + "last"},
        {"one line over the cap", numbered_lines(10'001, "\r\n"),
         numbered_lines(10'000, "\n").substr(0, numbered_lines(10'000, "\n").size() - 1)},
        {"code page bytes", "caf\xE9 na\xEFve", "caf\xEF\xBF\xBD na\xEF\xBF\xBDve"},
        {"marker-like text passes unchanged", "\xEF\xBB\xBF<<PAGE_BREAK:page:2>>\xEF\xBB\xBF",
         "\xEF\xBB\xBF<<PAGE_BREAK:page:2>>\xEF\xBB\xBF"},
    };
    for (const auto& c : cases) {
        auto path = dir.path() / "file.txt";
        test::write_file(path, c.bytes);
        auto text = read_text_file(path);
        ASSERT_TRUE(text) << c.name;
        EXPECT_EQ(*text, c.expected) << c.name;
    }
}

// A file saved under a text name that holds a document or an image is
// refused, not indexed as chunks of its raw bytes; text in other encodings
// and text with a NUL far from its start is still text.
TEST(ReadTextFile, BinaryContentUnderATextNameIsRefused) {
    test::TempDir dir;
    test::write_text_pdf(dir.path() / "report.txt", {"A real PDF saved as text"});
    test::write_plain_image(dir.path() / "picture.png");
    // The picture is written under an image name and renamed afterwards, so its bytes are PNG
    // while its name claims text.
    std::filesystem::rename(dir.path() / "picture.png", dir.path() / "picture.md");
    // The explicit length of 19 carries the NUL into the string; without it construction would
    // stop there and leave just "header".
    test::write_file(dir.path() / "dump.log", std::string("header\0\x01\x02 then more", 19));
    test::write_file(dir.path() / "README", std::string("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj"));
    const struct {
        std::string name;
        std::string kind;
    } refused[] = {
        {"report.txt", "report.txt holds a PDF document"},
        {"picture.md", "picture.md holds a PNG image"},
        {"dump.log", "dump.log holds binary data"},
        {"README", "README holds a PDF document"},
    };
    test::FakeOcrEngineFactory ocr;
    for (const auto& c : refused) {
        auto content = extract_file(dir.path() / c.name, ocr);
        ASSERT_FALSE(content) << c.name;
        EXPECT_EQ(content.error().message(), "Not a text file: " + c.kind);
    }

    // The UTF-16 sample has NULs within its first six bytes, after a byte order mark. The late NUL
    // sits at offset 8192, directly behind the first 8192 bytes.
    const struct {
        std::string name;
        std::string bytes;
    } kept[] = {
        {"utf16.txt", std::string("\xFF\xFEh\0i\0", 6)},
        {"late-nul.txt", std::string(8192, 'a') + std::string(1, '\0')},
        {"latin1.txt", "na\xEFve caf\xE9"},
    };
    for (const auto& c : kept) {
        test::write_file(dir.path() / c.name, c.bytes);
        EXPECT_TRUE(read_text_file(dir.path() / c.name)) << c.name;
    }
}

TEST(ReadTextFile, MissingFileIsAnIoErrorNamingThePath) {
    test::TempDir dir;
    auto text = read_text_file(dir.path() / "gone.txt");
    ASSERT_FALSE(text);
    EXPECT_NE(text.error().message().find("gone.txt"), std::string::npos);
    EXPECT_NE(text.error().message().find("No such file"), std::string::npos);
}

TEST(TextHelpers, SplitLinesAndTrimUnicodeWhiteSpace) {
    using Lines = std::vector<std::string_view>;
    // Empty input has no lines at all, rather than one empty line.
    EXPECT_EQ(split_lines(""), Lines{});
    EXPECT_EQ(split_lines("a\r\nb\n\nc"), (Lines{"a", "b", "", "c"}));
    // A final line feed ends the last line without opening an empty one after it.
    EXPECT_EQ(split_lines("a\n"), Lines{"a"});
    // A carriage return counts as part of a line end only directly before a line feed.
    EXPECT_EQ(split_lines("a\rb\n"), Lines{"a\rb"});
    // U+00A0 and U+3000 are white space; U+FEFF is not.
    EXPECT_EQ(trim_white_space("\xC2\xA0\t x \xE3\x80\x80\n"), "x");
    // The mark stops the trimming from the left, so the space behind it stays.
    EXPECT_EQ(trim_white_space("\xEF\xBB\xBF x"), "\xEF\xBB\xBF x");
    EXPECT_EQ(trim_white_space(" \xE2\x80\x83 "), "");
}

}  // namespace
}  // namespace app_lib::indexer::extractor
