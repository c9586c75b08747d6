// Hand-written markup scanning: faster than a parser and tolerant of the
// malformed markup found in real documents and pages.
#include "indexer/extractor/xml_text.h"

#include <algorithm>
#include <charconv>

#include "indexer/extractor/code_pages.h"
#include "indexer/extractor/text_builder.h"
#include "indexer/extractor/text_file.h"

namespace app_lib::indexer::extractor {
namespace {

using enum ElementRole;

// Word processors keep a word in several runs (w:r) whenever its formatting,
// spelling marks or revision ids change: only these elements separate. Text
// boxes are written twice, the second time as a fallback for old readers.
constexpr MarkupElement word_processing_elements[] = {
    {"w:t", text},
    {"m:t", text},
    {"w:p", breaks},
    {"w:tab", breaks},
    {"w:ptab", breaks},
    {"w:br", breaks},
    {"w:cr", breaks},
    {"w:tc", breaks},
    {"w:noBreakHyphen", breaks},
    {"mc:Fallback", skipped},
};

constexpr MarkupElement presentation_elements[] = {
    {"a:t", text}, {"a:p", breaks}, {"a:br", breaks}, {"a:tc", breaks}, {"mc:Fallback", skipped},
};

// Character data is text anywhere; spans, links, bookmarks, fields and
// change marks run on with their paragraph. Deleted revisions, the dates of
// comments and the literal parts of number styles are not what a reader sees.
constexpr MarkupElement open_document_elements[] = {
    {"text:p", breaks},
    {"text:h", breaks},
    {"text:line-break", breaks},
    {"text:tab", breaks},
    {"text:s", breaks},
    {"text:list-item", breaks},
    {"text:note", breaks},
    {"text:note-body", breaks},
    {"text:ruby-text", breaks},
    {"table:table-cell", breaks},
    {"table:covered-table-cell", breaks},
    {"draw:frame", breaks},
    {"draw:text-box", breaks},
    {"draw:page", breaks},
    {"svg:title", breaks},
    {"svg:desc", breaks},
    {"office:annotation", breaks},
    {"dc:creator", breaks},
    {"dc:date", skipped},
    {"text:tracked-changes", skipped},
    {"office:automatic-styles", skipped},
};

// Every element separates words except HTML's phrasing elements; blocks
// stand on lines of their own.
constexpr MarkupElement html_elements[] = {
    {"address", ends_line},
    {"article", ends_line},
    {"aside", ends_line},
    {"blockquote", ends_line},
    {"br", ends_line},
    {"caption", ends_line},
    {"dd", ends_line},
    {"div", ends_line},
    {"dl", ends_line},
    {"dt", ends_line},
    {"figcaption", ends_line},
    {"figure", ends_line},
    {"footer", ends_line},
    {"form", ends_line},
    {"h1", ends_line},
    {"h2", ends_line},
    {"h3", ends_line},
    {"h4", ends_line},
    {"h5", ends_line},
    {"h6", ends_line},
    {"header", ends_line},
    {"hr", ends_line},
    {"li", ends_line},
    {"main", ends_line},
    {"nav", ends_line},
    {"ol", ends_line},
    {"p", ends_line},
    {"pre", ends_line},
    {"section", ends_line},
    {"table", ends_line},
    {"title", ends_line},
    {"tr", ends_line},
    {"ul", ends_line},
    {"a", joins},
    {"abbr", joins},
    {"acronym", joins},
    {"b", joins},
    {"bdi", joins},
    {"bdo", joins},
    {"big", joins},
    {"blink", joins},
    {"cite", joins},
    {"code", joins},
    {"data", joins},
    {"del", joins},
    {"dfn", joins},
    {"em", joins},
    {"font", joins},
    {"i", joins},
    {"ins", joins},
    {"kbd", joins},
    {"label", joins},
    {"mark", joins},
    {"nobr", joins},
    {"q", joins},
    {"rb", joins},
    {"ruby", joins},
    {"s", joins},
    {"samp", joins},
    {"small", joins},
    {"span", joins},
    {"strike", joins},
    {"strong", joins},
    {"sub", joins},
    {"sup", joins},
    {"time", joins},
    {"tt", joins},
    {"u", joins},
    {"var", joins},
    {"wbr", joins},
    {"script", skipped},
    {"style", skipped},
    {"template", skipped},
};

// A mail program shows none of a message's head (its title, styles, scripts).
constexpr MarkupElement mail_html_overrides[] = {{"head", skipped}};
// A web page's title is read with the rest of its head (html_head.h).
constexpr MarkupElement web_page_overrides[] = {{"title", skipped}};

struct NamedReference {
    std::string_view name;
    char32_t code_point;
};

constexpr NamedReference xml_references[] = {
    {"amp", '&'}, {"apos", '\''}, {"gt", '>'}, {"lt", '<'}, {"quot", '"'},
};

constexpr NamedReference html_references[] = {
#include "indexer/extractor/html_entities.inc"
};

constexpr std::size_t max_reference_length = 32;

bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool starts_name(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || c == '_' || c == ':' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

ElementRole role_of(std::string_view name, const MarkupRules& rules) {
    for (const auto elements : {rules.overrides, rules.elements}) {
        for (const MarkupElement& element : elements) {
            if (rules.html ? equals_ignoring_case(element.name, name) : element.name == name) {
                return element.role;
            }
        }
    }
    return rules.others;
}

// The ">" that ends the tag whose name ends at `from`, past quoted attribute
// values (which may hold ">"), or npos.
std::size_t tag_end(std::string_view xml, std::size_t from) {
    char quote = 0;
    char last = 0;
    for (std::size_t pos = from; pos < xml.size(); ++pos) {
        const char c = xml[pos];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if ((c == '"' || c == '\'') && last == '=') {
            quote = c;
        } else if (c == '>') {
            return pos;
        } else if (!is_ascii_space(c)) {
            last = c;
        }
    }
    return std::string_view::npos;
}

// True when `html` holds the start (or, with `closing`, the end) tag of the
// element `name` at `at`: "<", "/" when closing, the name in any letter case
// and then no further name character.
bool is_tag_at(std::string_view html, std::size_t at, std::string_view name, bool closing) {
    const std::size_t name_start = at + (closing ? 2 : 1);
    if (!html.substr(at).starts_with(closing ? "</" : "<")) return false;
    if (name_start + name.size() > html.size()) return false;
    if (!equals_ignoring_case(html.substr(name_start, name.size()), name)) return false;
    const std::size_t name_end = name_start + name.size();
    return name_end == html.size() || !starts_name(html[name_end]);
}

// Just past the end tag that begins at `close`, or the end of `html`.
std::size_t past_tag(std::string_view html, std::size_t close, std::string_view name) {
    const std::size_t end = tag_end(html, close + 2 + name.size());
    return end == std::string_view::npos ? html.size() : end + 1;
}

// Where a script's raw text that starts at `from` ends, as a browser finds
// it: inside "<!--", a "<script" opens text in which "</script" ends only
// that inner script (old pages write scripts so with document.write).
std::size_t script_end(std::string_view html, std::size_t from) {
    enum class State { data, escaped, double_escaped } state = State::data;
    for (std::size_t at = html.find_first_of("<-", from); at != std::string_view::npos;
         at = html.find_first_of("<-", at + 1)) {
        const std::string_view rest = html.substr(at);
        if (state == State::data) {
            if (rest.starts_with("<!--")) {
                state = State::escaped;
                at += 3;
            } else if (is_tag_at(html, at, "script", true)) {
                return past_tag(html, at, "script");
            }
        } else if (rest.starts_with("-->")) {
            state = State::data;
            at += 2;
        } else if (state == State::escaped) {
            if (is_tag_at(html, at, "script", true)) return past_tag(html, at, "script");
            if (is_tag_at(html, at, "script", false)) state = State::double_escaped;
        } else if (is_tag_at(html, at, "script", true)) {
            state = State::escaped;
        }
    }
    return html.size();
}

std::optional<char32_t> named_reference(std::string_view name, bool html) {
    const std::span<const NamedReference> table =
        html ? std::span<const NamedReference>(html_references) : xml_references;
    const auto found = std::lower_bound(
        table.begin(), table.end(), name,
        [](const NamedReference& entry, std::string_view key) { return entry.name < key; });
    if (found == table.end() || found->name != name) return std::nullopt;
    return found->code_point;
}

std::optional<char32_t> numeric_reference(std::string_view digits) {
    int base = 10;
    if (!digits.empty() && (digits.front() == 'x' || digits.front() == 'X')) {
        base = 16;
        digits.remove_prefix(1);
    }
    std::uint32_t value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value == 0 ? U'\uFFFD' : static_cast<char32_t>(value);
}

// Decodes the character reference at `amp` into `builder`; the length it
// took, or 0 when the "&" opens none and is text itself.
std::size_t append_reference(std::string_view xml, std::size_t amp, bool html,
                             TextBuilder& builder) {
    const std::size_t semicolon = xml.find(';', amp + 1);
    if (semicolon == std::string_view::npos || semicolon - amp > max_reference_length) return 0;
    const std::string_view name = xml.substr(amp + 1, semicolon - amp - 1);
    const auto code_point =
        name.starts_with('#') ? numeric_reference(name.substr(1)) : named_reference(name, html);
    if (!code_point) return 0;
    std::string chars;
    if (html && *code_point >= 0x80 && *code_point < 0xA0) {
        // Pages written in Windows-1252 refer to its characters by their byte.
        append_decoded(chars, std::string(1, static_cast<char>(*code_point)), "CP1252");
    } else {
        append_code_point(chars, *code_point);
    }
    builder.append(chars);
    return semicolon - amp + 1;
}

class MarkupScanner {
  public:
    MarkupScanner(std::string_view xml, const MarkupRules& rules) : xml_(xml), rules_(rules) {}

    std::string run() {
        while (pos_ < xml_.size()) {
            if (xml_[pos_] == '<') {
                markup();
            } else if (xml_[pos_] == '&') {
                reference();
            } else {
                const std::size_t end = std::min(xml_.find_first_of("<&", pos_), xml_.size());
                character_data(xml_.substr(pos_, end - pos_));
                pos_ = end;
            }
        }
        return builder_.take();
    }

  private:
    bool in_text() const {
        return skip_depth_ == 0 && (!rules_.text_elements_only || text_depth_ > 0);
    }

    void character_data(std::string_view chars) {
        if (in_text()) builder_.append(chars);
    }

    void reference() {
        const std::size_t length =
            in_text() ? append_reference(xml_, pos_, rules_.html, builder_) : 0;
        if (length == 0) {
            character_data("&");
            ++pos_;
        } else {
            pos_ += length;
        }
    }

    // Advances past the next `terminator`, or to the end.
    void skip_past(std::string_view terminator, std::size_t from) {
        const std::size_t end = xml_.find(terminator, from);
        pos_ = end == std::string_view::npos ? xml_.size() : end + terminator.size();
    }

    void markup() {
        const std::string_view rest = xml_.substr(pos_);
        if (rest.starts_with("<!--")) return skip_past("-->", pos_ + 4);
        if (rest.starts_with("<![CDATA[")) {
            const std::size_t start = pos_ + 9;
            const std::size_t end = std::min(xml_.find("]]>", start), xml_.size());
            character_data(xml_.substr(start, end - start));
            return skip_past("]]>", start);
        }
        if (rest.starts_with("<!") || rest.starts_with("<?")) return skip_past(">", pos_);
        const bool closing = rest.starts_with("</");
        const std::size_t name_start = pos_ + (closing ? 2 : 1);
        if (name_start >= xml_.size() || !starts_name(xml_[name_start])) {
            character_data("<");
            ++pos_;
            return;
        }
        std::size_t name_end = name_start;
        while (name_end < xml_.size() && !is_ascii_space(xml_[name_end]) && xml_[name_end] != '/' &&
               xml_[name_end] != '>') {
            ++name_end;
        }
        const std::size_t end = tag_end(xml_, name_end);
        if (end == std::string_view::npos) {
            pos_ = xml_.size();
            return;
        }
        pos_ = end + 1;
        const bool self_closing = !closing && xml_[end - 1] == '/';
        element(xml_.substr(name_start, name_end - name_start), closing, self_closing);
    }

    void element(std::string_view name, bool closing, bool self_closing) {
        if (skip_depth_ > 0) {
            if (!self_closing) closing ? --skip_depth_ : ++skip_depth_;
            return;
        }
        switch (role_of(name, rules_)) {
            case joins:
                break;
            case breaks:
                builder_.separate();
                break;
            case ends_line:
                builder_.end_line();
                break;
            case text:
                if (self_closing) break;
                if (!closing) {
                    ++text_depth_;
                } else if (text_depth_ > 0) {
                    --text_depth_;
                }
                break;
            case skipped:
                builder_.separate();
                if (closing || self_closing) break;
                if (rules_.html) {
                    pos_ = html_raw_text_end(xml_, pos_, name);
                } else {
                    skip_depth_ = 1;
                }
                break;
        }
    }

    std::string_view xml_;
    const MarkupRules& rules_;
    std::size_t pos_ = 0;
    std::size_t skip_depth_ = 0;
    std::size_t text_depth_ = 0;
    TextBuilder builder_;
};

}  // namespace

std::size_t html_raw_text_end(std::string_view html, std::size_t from, std::string_view name) {
    if (equals_ignoring_case(name, "script")) return script_end(html, from);
    for (std::size_t close = html.find("</", from); close != std::string_view::npos;
         close = html.find("</", close + 2)) {
        if (is_tag_at(html, close, name, true)) return past_tag(html, close, name);
    }
    return html.size();
}

const MarkupRules word_processing_markup{word_processing_elements, joins, {}, true, false};
const MarkupRules presentation_markup{presentation_elements, joins, {}, true, false};
const MarkupRules open_document_markup{open_document_elements, joins, {}, false, false};
const MarkupRules html_markup{html_elements, breaks, {}, false, true};
const MarkupRules mail_html_markup{html_elements, breaks, mail_html_overrides, false, true};
const MarkupRules web_page_markup{html_elements, breaks, web_page_overrides, false, true};

std::string xml_to_text(std::string_view xml, const MarkupRules& rules) {
    return MarkupScanner(xml, rules).run();
}

std::optional<std::string> xml_element_text(std::string_view xml, std::string_view tag) {
    std::string open = "<" + std::string(tag);
    std::size_t start = xml.find(open);
    if (start == std::string_view::npos) return std::nullopt;
    std::size_t open_end = xml.find('>', start);
    if (open_end == std::string_view::npos) return std::nullopt;
    std::size_t content = open_end + 1;
    std::size_t close = xml.find("</" + std::string(tag) + ">", content);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(trim_white_space(xml.substr(content, close - content)));
}

}  // namespace app_lib::indexer::extractor
