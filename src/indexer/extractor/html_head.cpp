// One walk over a page's tags: comments, declarations and raw-text elements
// are passed over whole, so that markup quoted in a script or a comment
// declares nothing.
#include "indexer/extractor/html_head.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "indexer/extractor/xml_text.h"

namespace app_lib::indexer::extractor {
namespace {

// The white space of HTML syntax. Comparing characters directly keeps the test independent of the
// locale and safe for bytes above 0x7F, which may be negative as char.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61). Bytes above 0x7F pass unchanged, so this also
// works on undecoded pages and on UTF-8 sequences.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), ascii_lower);
    return out;
}

// The value is a view into the page, so an Attribute must not outlive the page's buffer. Character
// references in it are still undecoded; text_of resolves them where needed.
struct Attribute {
    std::string name;  // lower-cased
    std::string_view value;
};

// One start tag: its lower-cased name and its attributes.
struct StartTag {
    std::string name;
    std::vector<Attribute> attributes;

    // Expects `wanted` in lower case. The first of duplicate attributes wins, and an attribute
    // written without a value gives an empty view, unlike a missing one.
    std::optional<std::string_view> attribute(std::string_view wanted) const {
        for (const Attribute& each : attributes) {
            if (each.name == wanted) return each.value;
        }
        return std::nullopt;
    }
};

// Elements whose content is not markup; skipped whole, except the title's.
constexpr std::string_view raw_text_elements[] = {
    "script", "style", "template", "textarea", "xmp", "iframe", "noembed", "noframes", "title"};

bool holds_raw_text(std::string_view name) {
    return std::ranges::find(raw_text_elements, name) != std::end(raw_text_elements);
}

// Reads the start tag whose name begins at `at`; leaves `at` past its ">".
StartTag read_start_tag(std::string_view html, std::size_t& at) {
    StartTag tag;
    std::size_t pos = at;
    while (pos < html.size() && !is_space(html[pos]) && html[pos] != '>' && html[pos] != '/') {
        ++pos;
    }
    tag.name = lowered(html.substr(at, pos - at));
    while (pos < html.size() && html[pos] != '>') {
        if (is_space(html[pos]) || html[pos] == '/') {
            ++pos;
            // Slashes count as separators here, so the one in `<meta .../>` does not become an
            // attribute name.
            continue;
        }
        const std::size_t name_start = pos;
        while (pos < html.size() && !is_space(html[pos]) && html[pos] != '>' && html[pos] != '=' &&
               html[pos] != '/') {
            ++pos;
        }
        // The name is empty only when the loop stands on a stray "=". The branch below then
        // consumes it with its value, so every pass moves forward, and the nameless attribute is
        // dropped at the end.
        Attribute attribute{lowered(html.substr(name_start, pos - name_start)), {}};
        while (pos < html.size() && is_space(html[pos])) ++pos;
        if (pos < html.size() && html[pos] == '=') {
            ++pos;
            while (pos < html.size() && is_space(html[pos])) ++pos;
            if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
                const char quote = html[pos++];
                // Inside quotes a ">" belongs to the value. Without a closing quote the value runs
                // to the end of the page, and the clamps keep `pos` within it.
                const std::size_t end = std::min(html.find(quote, pos), html.size());
                attribute.value = html.substr(pos, end - pos);
                pos = std::min(end + 1, html.size());
            } else {
                // An unquoted value ends at white space or ">" but not at "/", so
                // content=text/html stays whole.
                const std::size_t start = pos;
                while (pos < html.size() && !is_space(html[pos]) && html[pos] != '>') ++pos;
                attribute.value = html.substr(start, pos - start);
            }
        }
        if (!attribute.name.empty()) tag.attributes.push_back(std::move(attribute));
    }
    // Clamped for a tag cut off by the end of the page, where there is no ">" to step over.
    at = std::min(pos + 1, html.size());
    return tag;
}

// Calls `visit` with every start tag of `html` and the text of a raw-text
// element that follows it (empty for the others).
void for_each_start_tag(std::string_view html,
                        const std::function<void(const StartTag&, std::string_view)>& visit) {
    std::size_t at = 0;
    while ((at = html.find('<', at)) != std::string_view::npos) {
        const std::string_view rest = html.substr(at);
        if (rest.starts_with("<!--")) {
            // A comment without an end swallows the rest of the page and so ends the walk.
            const std::size_t end = html.find("-->", at + 4);
            at = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        if (rest.starts_with("<!") || rest.starts_with("<?") || rest.starts_with("</")) {
            // Stopping on the ">" itself is enough, since the next search looks for "<" from
            // there.
            at = std::min(html.find('>', at), html.size());
            continue;
        }
        // Only a letter after "<" opens a tag; in text such as "a < b" the walk steps over the
        // sign and goes on.
        const char first = rest.size() > 1 ? ascii_lower(rest[1]) : '\0';
        if (first < 'a' || first > 'z') {
            ++at;
            continue;
        }
        ++at;
        const StartTag tag = read_start_tag(html, at);
        std::string_view raw_text;
        if (holds_raw_text(tag.name)) {
            const std::size_t end = html_raw_text_end(html, at, tag.name);
            // The text stops before the closing tag: for "<title>Hi</title>", `at` is 7 and the
            // last "</" is at 9, which leaves "Hi". A "</" before `at` belongs to an earlier
            // element, so then the text runs to `end`.
            const std::size_t close = html.rfind("</", end);
            raw_text = html.substr(
                at, (close != std::string_view::npos && close >= at ? close : end) - at);
            // Going on behind the element keeps tags quoted in its content from being visited.
            at = end;
        }
        visit(tag, raw_text);
    }
}

// The label after "charset" in a content type such as
// "text/html; charset=windows-1251", as browsers extract it.
std::optional<std::string> charset_in_content_type(std::string_view content) {
    const std::string lower = lowered(content);
    for (std::size_t at = lower.find("charset"); at != std::string::npos;
         at = lower.find("charset", at + 1)) {
        std::size_t pos = at + 7;
        while (pos < lower.size() && is_space(lower[pos])) ++pos;
        // A "charset" without "=" is passed over and the search goes on: "charset charset=utf-8"
        // gives "utf-8".
        if (pos >= lower.size() || lower[pos] != '=') continue;
        ++pos;
        while (pos < lower.size() && is_space(lower[pos])) ++pos;
        // Only the opening quote is skipped here; the closing one ends the label in the loop
        // below.
        if (pos < lower.size() && (lower[pos] == '"' || lower[pos] == '\'')) ++pos;
        const std::size_t start = pos;
        while (pos < lower.size() && !is_space(lower[pos]) && lower[pos] != ';' &&
               lower[pos] != '"' && lower[pos] != '\'') {
            ++pos;
        }
        // An empty label, as in "charset=;", does not count, and a later "charset" may still give
        // one.
        if (pos > start) return lower.substr(start, pos - start);
    }
    return std::nullopt;
}

std::string trimmed_lower(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return lowered(text);
}

// The encoding an XML declaration at the very start names.
std::optional<std::string> xml_declaration_encoding(std::string_view bytes) {
    if (!bytes.starts_with("<?xml")) return std::nullopt;
    std::size_t end = bytes.find("?>");
    if (end == std::string_view::npos) return std::nullopt;
    // Cutting at "?>" keeps an "encoding" further down the page from being taken for the
    // declaration's own.
    const std::string declaration = lowered(bytes.substr(0, end));
    std::size_t at = declaration.find("encoding");
    if (at == std::string::npos) return std::nullopt;
    at = declaration.find_first_of("\"'", at);
    if (at == std::string::npos) return std::nullopt;
    // The label ends at the same kind of quote that opened it, so encoding='ISO-8859-1' gives
    // "iso-8859-1".
    const std::size_t close = declaration.find(declaration[at], at + 1);
    if (close == std::string::npos) return std::nullopt;
    return declaration.substr(at + 1, close - at - 1);
}

std::string text_of(std::string_view markup) {
    return xml_to_text(markup, html_markup);
}

}  // namespace

std::vector<std::string> declared_charsets(std::string_view bytes) {
    std::vector<std::string> labels;
    for_each_start_tag(bytes, [&](const StartTag& tag, std::string_view) {
        if (tag.name != "meta") return;
        // A charset attribute takes precedence over http-equiv on the same element. It may add an
        // empty label, which html_encoding passes over as unknown.
        if (const auto charset = tag.attribute("charset")) {
            labels.push_back(trimmed_lower(*charset));
        } else if (const auto equiv = tag.attribute("http-equiv");
                   equiv && trimmed_lower(*equiv) == "content-type") {
            if (auto label = charset_in_content_type(tag.attribute("content").value_or(""))) {
                labels.push_back(std::move(*label));
            }
        }
    });
    // The XML declaration comes last although it stands first in the page: html_encoding takes the
    // first label it knows, so a meta element outranks it.
    if (auto encoding = xml_declaration_encoding(bytes)) labels.push_back(std::move(*encoding));
    return labels;
}

HtmlHead read_html_head(std::string_view page) {
    HtmlHead head;
    // A flag of its own, because the first title counts even when its text is empty; testing
    // head.title would let a later title element replace it.
    bool titled = false;
    for_each_start_tag(page, [&](const StartTag& tag, std::string_view raw_text) {
        if (tag.name == "title" && !titled) {
            head.title = text_of(raw_text);
            titled = true;
            return;
        }
        if (tag.name != "meta") return;
        const std::string name = trimmed_lower(tag.attribute("name").value_or(""));
        for (auto [key, field] :
             {std::pair{"author", &head.author}, std::pair{"description", &head.description},
              std::pair{"keywords", &head.keywords}}) {
            // Here emptiness decides: a meta element with empty or missing content leaves the
            // field open to a later one of the same name.
            if (name == key && field->empty())
                *field = text_of(tag.attribute("content").value_or(""));
        }
    });
    return head;
}

}  // namespace app_lib::indexer::extractor
