#include "indexer/extractor/html.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace app_lib::indexer::extractor {
namespace {

TEST(HtmlEncoding, ByteOrderMarkThenDeclarationThenTheBytesThemselves) {
    struct Case {
        std::string bytes;
        std::string encoding;
    } cases[] = {
        {"\xEF\xBB\xBF<meta charset=\"koi8-r\">", "UTF-8"},
        {std::string("\xFF\xFE<\0", 4), "UTF-16LE"},
        {"<meta charset=\"KOI8-R\">", "koi8-r"},
        {"<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=Shift_JIS\">", "CP932"},
        {"<meta charset='ISO-8859-1'>", "CP1252"},
        {"<meta charset=utf-16>", "UTF-8"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><html>", "iso-8859-2"},
        {"<p>caf\xC3\xA9</p>", "UTF-8"},
        {"<p>caf\xE9</p>", "CP1252"},
    };
    for (const auto& c : cases) EXPECT_EQ(html_encoding(c.bytes), c.encoding) << c.bytes;
}

TEST(ExtractHtml, PagesAreDecodedFromTheirEncoding) {
    test::TempDir dir;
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
        EXPECT_FALSE(content->metadata) << c.name;
    }
    test::write_file(dir.path() / "picture.html", "\x89PNG\r\n\x1A\n");
    EXPECT_FALSE(extract_html(dir.path() / "picture.html"));
}

}  // namespace
}  // namespace app_lib::indexer::extractor
