#include <gtest/gtest.h>

#include "indexer/extractor/xml_text.h"

namespace app_lib::indexer::extractor {
namespace {

TEST(XmlToText, TagsSeparateWordsAndOnlyAFewEntitiesAreDecoded) {
    struct Case {
        std::string xml;
        std::string text;
    } cases[] = {
        {"<w:r><w:t>Hel</w:t></w:r><w:r><w:t>lo</w:t></w:r>", "Hel lo"},
        {"  <p>a \n\t b</p>  <p></p><p>c</p> ", "a b c"},
        {"<t>&amp;lt;</t>", "&lt;"},
        {"<t>&lt;x&gt; &quot;q&quot; &apos;s&apos; &amp;</t>", "<x> \"q\" 's' &"},
        {"it&#8217;s &#8220;so&#8221; &#160; &nbsp;",
         "it's \xE2\x80\x9Cso\xE2\x80\x9D &#160; &nbsp;"},
        {"a > b", "a b"},
        {"x < y and more> z", "x z"},
        {"<title>Title</title><style>p{}</style>", "Title p{}"},
        {"caf\xC3\xA9\xC2\xA0ol\xC3\xA9", "caf\xC3\xA9 ol\xC3\xA9"},
        {"<unterminated", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(xml_to_text(c.xml), c.text) << c.xml;
}

TEST(XmlElementText, FirstMatchingElementTrimmedAndUndecoded) {
    EXPECT_EQ(xml_element_text("<Properties><Words> 42 </Words></Properties>", "Words"), "42");
    EXPECT_EQ(xml_element_text("<dc:creator>A &amp; B</dc:creator>", "dc:creator"), "A &amp; B");
    EXPECT_EQ(xml_element_text("<dc:creator/>", "dc:creator"), std::nullopt);
    EXPECT_EQ(xml_element_text("<Words>1</Word>", "Words"), std::nullopt);
    EXPECT_EQ(xml_element_text("<a>x</a>", "Words"), std::nullopt);
    // A plain text search: a longer name with the same start matches too.
    EXPECT_EQ(xml_element_text("<WordsX>7</WordsX><Words>8</Words>", "Words"),
              "7</WordsX><Words>8");
}

}  // namespace
}  // namespace app_lib::indexer::extractor
