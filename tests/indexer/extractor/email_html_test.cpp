/*
 * Runs html_to_text over a table of small HTML snippets and compares the whole result with the
 * text expected. The snippets are plain strings, so the conversion is tested here without a
 * message or a file around it. Because the full string is compared, an extra blank or line break
 * fails a row just as a lost word does.
 */
#include <gtest/gtest.h>

#include "indexer/extractor/email_html.h"

namespace app_lib::indexer::extractor {
namespace {

TEST(HtmlToText, TheWordsAndLinesAMailProgramShows) {
    // Unknown markup is kept as typed: &unknown; and a lone & come through, while &#233; and
    // &#xE9; both become é.
    struct Case {
        const char* name;
        const char* html;
        const char* text;
    } cases[] = {
        {"hidden elements and comments",
         "<html><head><title>T</title><style>p { color: red }</style></head><body>"
         "<script type=\"text/javascript\">var x = 1 < 2;</script><!-- note -->shown</body>",
         "shown"},
        {"blocks end lines, blank lines vanish",
         "<h1>Title</h1><p>first</p><div><br><br>second<br/>third</div>",
         "Title\nfirst\nsecond\nthird"},
        {"inline tags join, cells are set apart",
         "<b>bold</b>face <table><tr><td>a</td><td>b</td></tr><tr><th>c</th></tr></table>",
         "boldface\na b\nc"},
        {"white space folds", "  many \t\r\n  blanks&nbsp;&nbsp;here \xC2\xA0 too  ",
         "many blanks here too"},
        {"entities",
         "&lt;tag&gt; &amp; &quot;q&quot; &#233;t&#xE9; &euro;5 &ndash; &unknown; & alone",
         "<tag> & \"q\" été €5 \u2013 &unknown; & alone"},
        {"quoted attributes may hold a >", "<a href=\"x?a>b\" title='c>d'>link</a> after",
         "link after"},
        {"a lone < and unclosed markup", "a < b <p unclosed", "a < b"},
    };
    for (const Case& c : cases) {
        // The trace adds the row's name to a failure message.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(html_to_text(c.html), c.text);
    }
}

}  // namespace
}  // namespace app_lib::indexer::extractor
