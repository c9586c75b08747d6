// Markup to plain text for the zip-packaged formats (word-processor bodies,
// slides, OpenDocument content, e-book chapters) and web pages. Each format's
// rules say which elements separate words: a word split across formatting
// runs ("Foo<b>bar</b>") stays one word, while paragraphs, cells, breaks and
// tabs separate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace app_lib::indexer::extractor {

enum class ElementRole : std::uint8_t {
    joins,      // runs on with its neighbours' text (a formatting run, a bookmark)
    breaks,     // separates the words before and after it (paragraph, cell, break, tab)
    ends_line,  // puts the text before and after it on lines of their own (a web page's block)
    text,       // holds text, for rules whose other elements hold none
    skipped,    // nothing in it is text (deleted revisions, fallbacks, scripts, styles)
};

struct MarkupElement {
    std::string_view name;
    ElementRole role;
};

struct MarkupRules {
    std::span<const MarkupElement> elements;
    ElementRole others;  // the role of every element not listed
    // Roles that take the place of those in `elements`.
    std::span<const MarkupElement> overrides;
    // Character data outside `text` elements is not text (Office Open XML,
    // where everything a reader sees sits in w:t or a:t).
    bool text_elements_only;
    // HTML: element names in any letter case, skipped elements whose content
    // is raw text up to their end tag, and HTML's named character references.
    bool html;
};

extern const MarkupRules word_processing_markup;  // docx word/document.xml
extern const MarkupRules presentation_markup;     // pptx slides
extern const MarkupRules open_document_markup;    // OpenDocument content.xml
extern const MarkupRules html_markup;             // web pages, e-book chapters
extern const MarkupRules mail_html_markup;        // mail bodies: a page without its head
extern const MarkupRules web_page_markup;         // web pages, whose title is read apart

// The text of `xml` under `rules`: tags, comments and declarations dropped,
// character references decoded, each run of separators and white space one
// blank (a line feed where one of them ends a line), nothing at either end. Tolerates malformed
// markup: a "<" that opens no tag is text, and an unclosed tag ends the text.
std::string xml_to_text(std::string_view xml, const MarkupRules& rules);

// Just past the end tag of the raw-text element `name` (script, style,
// template) whose content starts at `from`, or the end of `html`.
std::size_t html_raw_text_end(std::string_view html, std::size_t from, std::string_view name);

// The trimmed, undecoded content of the first element whose start tag begins
// with "<" + `tag`, or nothing when it has no closing tag.
std::optional<std::string> xml_element_text(std::string_view xml, std::string_view tag);

}  // namespace app_lib::indexer::extractor
