/*
 * Pins down how markup from office documents, web pages and mail becomes plain searchable text.
 * The table-driven tests pass a fragment and a set of MarkupRules to xml_to_text and compare the
 * whole result, so a stray or lost space fails as surely as a lost word. The final test covers
 * xml_element_text, which takes one element's content by searching the text and applies no rules.
 */
#include <gtest/gtest.h>

#include "indexer/extractor/xml_text.h"

namespace app_lib::indexer::extractor {
namespace {

struct Case {
    // Each loop dereferences this pointer, so a case must name a rule set.
    const MarkupRules* rules;
    std::string xml;
    std::string text;
};

// Word processors split a word over several runs, so text on both sides of a run boundary must
// join: "Foo" and "bar" give "Foobar", even with an empty proofErr element between them.
// Separators collapse instead of adding up: a two-space text:s gives one space, and two br
// elements in a row give one line break.
TEST(XmlToText, RunsJoinWhileParagraphsCellsBreaksAndTabsSeparate) {
    // The office formats separate paragraphs, cells, breaks and tabs with a single space, whereas
    // the HTML rules put blocks and breaks on new lines. In mail HTML the cells of a row share a
    // line, so the table gives "a b" and then "c". HTML tag names match in any case, and a list
    // item needs no end tag.
    const Case cases[] = {
        {&word_processing_markup,
         "<w:p><w:r><w:t>Foo</w:t></w:r><w:proofErr/><w:r><w:rPr><w:b/></w:rPr><w:t>bar</w:t>"
         "</w:r></w:p>",
         "Foobar"},
        {&word_processing_markup,
         "<w:p><w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:tab/><w:t>c</w:t></w:r></w:p>\n  "
         "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>d</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>e"
         "</w:t></w:r></w:p></w:tc></w:tr></w:tbl>",
         "a b c d e"},
        {&word_processing_markup,
         "<w:p><w:r><w:t xml:space=\"preserve\">Big "
         "</w:t></w:r><w:r><w:t>Company</w:t></w:r></w:p>",
         "Big Company"},
        {&presentation_markup,
         "<p:sp><a:p><a:r><a:t>Foo</a:t></a:r><a:r><a:rPr b=\"1\"/><a:t>bar</a:t></a:r><a:br/>"
         "<a:r><a:t>next</a:t></a:r></a:p></p:sp><p:attrName>ppt_x</p:attrName>",
         "Foobar next"},
        {&open_document_markup,
         "<text:p>Foo<text:span text:style-name=\"T1\">bar</text:span> x<text:s text:c=\"2\"/>y"
         "<text:tab/>z<text:line-break/>w</text:p><text:h>next</text:h>",
         "Foobar x y z w next"},
        {&open_document_markup,
         "<table:table-row><table:table-cell office:value-type=\"float\"><text:p>1</text:p>"
         "</table:table-cell><table:table-cell><text:p>2</text:p></table:table-cell>"
         "</table:table-row><text:p>word<text:note><text:note-citation>1</text:note-citation>"
         "<text:note-body><text:p>foot</text:p></text:note-body></text:note> on</text:p>",
         "1 2 word 1 foot on"},
        {&html_markup,
         "<P>One<BR>Two</P><div>Three<span>Four</span><a href=\"x\">Five</a></div><ul><li>Six"
         "<li>Seven</ul>",
         "One\nTwo\nThreeFourFive\nSix\nSeven"},
        {&mail_html_markup,
         "<h1>Title</h1><p>first</p><div><br><br>second<br/>third</div>"
         "<b>bold</b>face <table><tr><td>a</td><td>b</td></tr><tr><th>c</th></tr></table>",
         "Title\nfirst\nsecond\nthird\nboldface\na b\nc"},
    };
    // The fragment is printed on failure because the cases carry no names.
    for (const Case& c : cases) EXPECT_EQ(xml_to_text(c.xml, *c.rules), c.text) << c.xml;
}

// Skipping works per element, not per container: an annotation loses its date but keeps its author
// and note, giving "Ada note". The text box exists twice in the Word fragment, and taking only the
// Choice copy keeps "box" from appearing twice.
TEST(XmlToText, WhatAReaderDoesNotSeeIsLeftOut) {
    // Script content must be passed over as raw text up to its end tag, because the "<" and the
    // quoted "</p>" inside would otherwise be taken for markup. The end tag is recognised in
    // capitals and with a space before its bracket.
    const Case cases[] = {
        // Field codes and deleted revisions; a text box's fallback copy.
        {&word_processing_markup,
         "<w:p><w:r><w:instrText> PAGE </w:instrText></w:r><w:del><w:r><w:delText>gone"
         "</w:delText></w:r></w:del><w:ins><w:r><w:t>kept</w:t></w:r></w:ins></w:p>"
         "<mc:AlternateContent><mc:Choice><w:txbxContent><w:p><w:r><w:t>box</w:t></w:r></w:p>"
         "</w:txbxContent></mc:Choice><mc:Fallback><w:pict><w:p><w:r><w:t>box</w:t></w:r></w:p>"
         "</w:pict></mc:Fallback></mc:AlternateContent>",
         "kept box"},
        {&open_document_markup,
         "<text:tracked-changes><text:changed-region><text:deletion><text:p>gone</text:p>"
         "</text:deletion></text:changed-region></text:tracked-changes><office:annotation>"
         "<dc:creator>Ada</dc:creator><dc:date>2024-01-01T10:00:00</dc:date><text:p>note</text:p>"
         "</office:annotation><text:p>kept</text:p>",
         "Ada note kept"},
        {&html_markup,
         "<!DOCTYPE html><html><head><title>Page &amp; title</title><style>p { color: red }"
         "</style><script>if (a < b) document.write(\"</p>\")</script></head><body><!-- hidden -->"
         "<h1>Head</h1><SCRIPT type=x>x</SCRIPT ><p>Body</p><template><p>later</p></template>"
         "</body></html>",
         "Page & title\nHead\nBody"},
        // A mail program shows nothing of the head, its title included.
        {&mail_html_markup,
         "<html><head><title>T</title><style>p { color: red }</style></head><body>"
         "<script type=\"text/javascript\">var x = 1 < 2;</script><!-- note -->shown</body>",
         "shown"},
    };
    for (const Case& c : cases) EXPECT_EQ(xml_to_text(c.xml, *c.rules), c.text) << c.xml;
}

// Decoding happens once, so "&amp;lt;" ends as "&lt;" and not as "<". Named references depend on
// the rules: &nbsp; is decoded for HTML but stays literal in Word markup. Number 150 is read as
// the Windows-1252 en dash, and number 0 becomes U+FFFD. Unknown names and references without a
// semicolon stay as written.
TEST(XmlToText, ReferencesAreDecodedAndMalformedMarkupIsTolerated) {
    // A "<" followed by a space is text, while a tag that never closes is dropped with the rest of
    // the input. A ">" inside a quoted attribute does not end the tag. Some expected strings are
    // split into two literals because a hex escape takes in every hex digit after it: "\xBC"
    // directly followed by "be" would be read as one escape.
    const Case cases[] = {
        {&word_processing_markup,
         "<w:t>&amp;lt; &#8217; &#x6771;&#20140; &quot;q&quot; &apos;s&apos; &#160;x &nbsp;</w:t>",
         "&lt; \xE2\x80\x99 \xE6\x9D\xB1\xE4\xBA\xAC \"q\" 's' x &nbsp;"},
        {&html_markup,
         "<p>&uuml;ber&nbsp;&mdash; caf&eacute; &#150; &Auml; &unknown; a&b &amp c &#0;</p>",
         "\xC3\xBC"
         "ber \xE2\x80\x94 caf\xC3\xA9 \xE2\x80\x93 \xC3\x84 &unknown; a&b &amp c "
         "\xEF\xBF\xBD"},
        {&html_markup, "<?xml version=\"1.0\"?><p><![CDATA[raw <b>]]></p>", "raw <b>"},
        {&html_markup, "a < b <p unclosed", "a < b"},
        {&html_markup, "x < y and more> z <a title=\"a > b\" href='c>d'>link</a>",
         "x < y and more> z link"},
        {&mail_html_markup, "&lt;tag&gt; &amp; &quot;q&quot; &#233;t&#xE9; &euro;5 &ndash;",
         "<tag> & \"q\" \xC3\xA9t\xC3\xA9 \xE2\x82\xAC"
         "5 \xE2\x80\x93"},
        {&html_markup, "caf\xC3\xA9\xC2\xA0ol\xC3\xA9  \n\t end", "caf\xC3\xA9 ol\xC3\xA9 end"},
        {&open_document_markup, "kept<unterminated", "kept"},
        {&open_document_markup, "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(xml_to_text(c.xml, *c.rules), c.text) << c.xml;
}

TEST(XmlElementText, FirstMatchingElementTrimmedAndUndecoded) {
    EXPECT_EQ(xml_element_text("<Properties><Words> 42 </Words></Properties>", "Words"), "42");
    EXPECT_EQ(xml_element_text("<dc:creator>A &amp; B</dc:creator>", "dc:creator"), "A &amp; B");
    // A self-closing element counts as absent, not as present with empty text.
    EXPECT_EQ(xml_element_text("<dc:creator/>", "dc:creator"), std::nullopt);
    // Without the exact end tag there is no result, even though the start tag was found.
    EXPECT_EQ(xml_element_text("<Words>1</Word>", "Words"), std::nullopt);
    EXPECT_EQ(xml_element_text("<a>x</a>", "Words"), std::nullopt);
    // A plain text search: a longer name with the same start matches too.
    EXPECT_EQ(xml_element_text("<WordsX>7</WordsX><Words>8</Words>", "Words"),
              "7</WordsX><Words>8");
}

}  // namespace
}  // namespace app_lib::indexer::extractor
