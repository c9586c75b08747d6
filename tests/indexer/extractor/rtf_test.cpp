/*
 * Checks the conversion of RTF source to plain text by comparing rtf_to_text with the exact string
 * expected for small handwritten documents. One test covers structure: groups to leave out,
 * breaks, cells, escapes and input that ends too early. The other covers characters given by
 * number or by bytes in a code page. Both run a table of cases through the same loop and name the
 * failing case.
 */
#include "indexer/extractor/rtf.h"

#include <gtest/gtest.h>

namespace app_lib::indexer::extractor {
namespace {

struct Case {
    const char* name;
    std::string rtf;
    std::string text;
};

TEST(RtfToText, TheTextAWordProcessorShows) {
    // Whitespace is part of the expectation: cells are joined by a blank and rows by a line feed.
    // In the binary case, \bin3 makes the three bytes "{}}" after its delimiting blank raw data.
    // If they were parsed as braces, the group would close early and the final "b" would be lost.
    const Case cases[] = {
        {"tables of fonts, colours and styles, information, paragraphs",
         "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\froman Times;}}{\\colortbl;\\red0"
         "\\green0\\blue0;}\n{\\stylesheet{\\s0 Normal;}}{\\info{\\title T}{\\author A}}\\f0 Foo"
         "{\\b bar}\n\\par\\pard Next\\line line}",
         "Foobar\nNext\nline"},
        {"table cells and rows",
         "{\\rtf1\\trowd\\cellx100\\cellx200 a\\cell b\\cell\\row c\\tab d}", "a b\nc d"},
        {"pictures, fields, unknown starred groups, hidden text, binary data",
         "{\\rtf1{\\*\\generator Riched20;}{\\pict\\pngblip 89504e47}{\\field{\\*\\fldinst "
         "HYPERLINK x}{\\fldrslt link}} {\\*\\unknown hidden}{\\v invisible}shown\\~text\\_x\\-y"
         "\\emdash z a\\bin3 {}}b}",
         "link shown text-xy\xE2\x80\x94z ab"},
        {"a text box's text inside the shape's instructions",
         "{\\rtf1{\\shp{\\*\\shpinst{\\sp{\\sn shapeType}{\\sv 202}}{\\shptxt boxed}}"
         "{\\shprslt fallback}}}",
         "boxed"},
        {"escaped braces and backslashes", "{\\rtf1 a\\{b\\}c\\\\d}", "a{b}c\\d"},
        {"unbalanced groups end quietly", "{\\rtf1 open {\\b bold", "open bold"},
        {"a control word cut off", "{\\rtf1 cut \\", "cut"},
        {"nothing", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(rtf_to_text(c.rtf), c.text) << c.name;
}

TEST(RtfToText, UnicodeAndCodePageCharactersAreDecoded) {
    const Case cases[] = {
        {"\\uN with its fallback characters skipped, \\ucN setting how many",
         "{\\rtf1 za\\u380\\'3f\\u243\\'f3\\u322?\\u263? \\uc2\\u26481\\'93\\'8c x}",
         "za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 \xE6\x9D\xB1 x"},
        {"negative parameters and surrogate pairs", "{\\rtf1 \\u-10179?\\u-8704?}",
         "\xF0\x9F\x98\x80"},
        {"\\'hh in the document's code page",
         "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}",
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"\\'hh in the code page of the font's character set, two bytes a character",
         "{\\rtf1\\ansi{\\fonttbl{\\f0\\fnil\\fcharset128 Mincho;}{\\f1 Arial;}}\\f1 A \\f0 "
         "\\'93\\'8c\\'8b\\'9e\\f1  B}",
         "A \xE6\x9D\xB1\xE4\xBA\xAC B"},
        {"the associated font in a double-byte run",
         "{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fcharset134 SimSun;}}\\f0\\dbch\\af1 "
         "\\'d6\\'d0\\loch  and \\'e9}",
         "\xE4\xB8\xAD and \xC3\xA9"},
    };
    for (const Case& c : cases) EXPECT_EQ(rtf_to_text(c.rtf), c.text) << c.name;
}

}  // namespace
}  // namespace app_lib::indexer::extractor
