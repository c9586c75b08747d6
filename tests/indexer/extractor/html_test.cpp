/*
 * Tests web pages in two stages: first which encoding is chosen for a page's bytes, then the text
 * and metadata extracted from a page on disk. The encoding cases call html_encoding directly. The
 * others go through extract_html, so they also cover decoding, the order of head fields and body
 * text, and the refusal of a file that is no page.
 */
#include "indexer/extractor/html.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace app_lib::indexer::extractor {
namespace {

TEST(HtmlEncoding, ByteOrderMarkThenTheBytesThenTheDeclarationThenDetection) {
    // Puts 6000 blanks before a declaration, so that a search limited to the first few kilobytes
    // would miss it.
    const std::string long_head = "<style>" + std::string(6000, ' ') + "</style>";
    // The UTF-16 rows give their length explicitly because a string built from the literal alone
    // would end at the first zero byte. A declared UTF-16 is answered with UTF-8: a declaration
    // readable as single bytes cannot stand in a UTF-16 page. An unknown charset name is passed
    // over and the next declaration counts.
    struct Case {
        std::string bytes;
        std::string encoding;
    } cases[] = {
        {"\xEF\xBB\xBF<meta charset=\"koi8-r\"><p>\xD0\xB0", "UTF-8"},
        {std::string("\xFF\xFE<\0", 4), "UTF-16LE"},
        {std::string("<\0p\0>\0x\0<\0/\0p\0>\0", 16), "UTF-16LE"},
        {"<meta charset=\"KOI8-R\">", "koi8-r"},
        {"<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=Shift_JIS\">", "CP932"},
        {"<meta content='text/html;charset = \"windows-1251\"' http-equiv=content-type>",
         "windows-1251"},
        {"<meta charset='ISO-8859-1'>", "CP1252"},
        {"<meta charset=utf-16>", "UTF-8"},
        {"<meta charset=no-such-charset><meta charset=koi8-r>", "koi8-r"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><html>", "iso-8859-2"},
        // Declared after a long head, in windows-1251 bytes.
        {long_head + "<meta charset=windows-1251><p>\xC0\xF0\xE5\xED\xE4\xE0", "windows-1251"},
        // Markup quoted in a comment or a script declares nothing.
        {"<!-- <meta charset=koi8-r> --><script>'<meta charset=koi8-r>'</script><p>caf\xC3\xA9",
         "UTF-8"},
        // Bytes that read as UTF-8 are UTF-8 whatever the page declares...
        {"<meta charset=iso-8859-1><p>Z\xC3\xBCrich", "UTF-8"},
        {"<meta charset=windows-1251><p>\xD0\x90\xD1\x80\xD0\xB5\xD0\xBD\xD0\xB4\xD0\xB0", "UTF-8"},
        // ...and bytes that do not decode in the declared charset are detected.
        {"<meta charset=utf-8><p>" + std::string(20, ' ') +
             "\xC0\xF0\xE5\xED\xE4\xE0 \xEA\xE2\xE0\xF0\xF2\xE8\xF0 \xE2 \xCC\xEE\xF1\xEA\xE2\xE5 "
             "\xF1\xED\xFF\xF2\xFC \xEA\xE2\xE0\xF0\xF2\xE8\xF0\xF3 "
             "\xEF\xEE\xF1\xF3\xF2\xEE\xF7\xED"
             "\xEE",
         "WINDOWS-1251"},
        {"<p>caf\xC3\xA9</p>", "UTF-8"},
    };
    // The comparison is case-sensitive, and that tells the sources apart: windows-1251 in lower
    // case comes from a declaration, WINDOWS-1251 from detection.
    for (const auto& c : cases) EXPECT_EQ(html_encoding(c.bytes), c.encoding) << c.bytes;
}

TEST(ExtractHtml, TheHeadsFieldsLeadTheTextAndAreTheMetadata) {
    test::TempDir dir;
    // The head's script is the hard part: it holds a comment with a complete script element inside
    // a string, so the first closing tag does not end the outer script. If it did, the rest of
    // that line would leak into the text. The script in the body likewise holds a paragraph that
    // must not show.
    test::write_file(dir.path() / "page.html", R"(<!DOCTYPE html>
<html><head>
<script><!--
  document.write('<script>var adSlot = "top"</script>');
//--></script>
<title>Harbour  &amp; Docks</title>
<meta name="Author" content="Ada Lovelace">
<meta name="description" content="Where the ships &quot;moor&quot;">
<meta name="keywords" content="harbour, docks">
<style>h1 { color: red }</style>
</head><body>
<h1>Berths</h1><!-- <p>retired berth</p> -->
<p>Nine berths.<script>var shown = "<p>more</p>";</script></p>
</body></html>)");
    const auto content = extract_html(dir.path() / "page.html");
    ASSERT_TRUE(content) << content.error().message();
    // Title, author, description and keywords each take a line ahead of the body. Entities are
    // decoded and the two blanks in the title fold into one, in the text and in the metadata
    // alike.
    EXPECT_EQ(content->text,
              "Harbour & Docks\nAda Lovelace\nWhere the ships \"moor\"\nharbour, docks\n"
              "Berths\nNine berths.");
    EXPECT_EQ(*content->metadata, (nlohmann::json{{"type", "html"},
                                                  {"title", "Harbour & Docks"},
                                                  {"author", "Ada Lovelace"},
                                                  {"description", "Where the ships \"moor\""},
                                                  {"keywords", "harbour, docks"}}));
}

TEST(ExtractHtml, PagesAreDecodedFromTheirEncoding) {
    test::TempDir dir;
    // In the UTF-16 row the length 20 is the two-byte mark plus nine two-byte units. In the
    // Shift_JIS row the title's bytes need decoding, but &#x90FD; is a Unicode number whatever the
    // page's encoding, so one page checks both paths.
    struct Case {
        std::string name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"utf16.html", std::string("\xFF\xFE<\0p\0>\0\x71\x67\xAC\x4E<\0/\0p\0>\0", 20),
         "\xE6\x9D\xB1\xE4\xBA\xAC"},
        {"sjis.html", "<meta charset=\"shift_jis\"><title>\x93\x8c\x8b\x9e</title><p>&#x90FD;</p>",
         "\xE6\x9D\xB1\xE4\xBA\xAC\n\xE9\x83\xBD"},
        {"bom.htm", "\xEF\xBB\xBF<p>first</p>", "first"},
    };
    for (const auto& c : cases) {
        test::write_file(dir.path() / c.name, c.bytes);
        auto content = extract_html(dir.path() / c.name);
        ASSERT_TRUE(content) << c.name << ": " << content.error().message();
        EXPECT_EQ(content->text, c.text) << c.name;
    }
    // These bytes are the PNG signature. Content that is plainly not a page is an error, even
    // though the name ends in .html.
    test::write_file(dir.path() / "picture.html", "\x89PNG\r\n\x1A\n");
    EXPECT_FALSE(extract_html(dir.path() / "picture.html"));
}

}  // namespace
}  // namespace app_lib::indexer::extractor
