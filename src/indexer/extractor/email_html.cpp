// A forgiving single pass over the markup: mail HTML is often malformed, and
// only the words and the line structure matter for search.
#include "indexer/extractor/email_html.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <span>
#include <vector>

namespace app_lib::indexer::extractor {
namespace {

// A tag named here ends the line whether it opens or closes, because html_to_text looks names up
// without regard to the slash. In "a</p><p>b" the second break finds the line already empty and
// adds nothing. Names must be lower case, as they are compared with the lowered copy of the
// markup.
constexpr auto kBlockTags = std::to_array<std::string_view>(
    {"address", "article", "blockquote", "br",      "dd",    "div", "dl",     "dt", "footer",
     "h1",      "h2",      "h3",         "h4",      "h5",    "h6",  "header", "hr", "li",
     "ol",      "p",       "pre",        "section", "table", "tr",  "ul"});
// Cells only ask for a blank, so the row "<td>1</td><td>2</td>" stays on one line as "1 2".
constexpr auto kCellTags = std::to_array<std::string_view>({"td", "th"});
// Elements whose content is never shown.
constexpr auto kHiddenTags = std::to_array<std::string_view>({"head", "script", "style"});

struct Entity {
    std::string_view name;
    std::string_view text;
};
// Names match with exact case. "nbsp" gives a plain blank, which html_to_text turns into a word
// break; "shy" gives no text, so the two halves of the word stay joined.
constexpr auto kEntities = std::to_array<Entity>({
    {"amp", "&"},        {"lt", "<"},          {"gt", ">"},         {"quot", "\""},
    {"apos", "'"},       {"nbsp", " "},        {"shy", ""},         {"ndash", "\u2013"},
    {"mdash", "\u2014"}, {"hellip", "\u2026"}, {"lsquo", "\u2018"}, {"rsquo", "\u2019"},
    {"ldquo", "\u201C"}, {"rdquo", "\u201D"},  {"laquo", "\u00AB"}, {"raquo", "\u00BB"},
    {"bull", "\u2022"},  {"middot", "\u00B7"}, {"copy", "\u00A9"},  {"reg", "\u00AE"},
    {"euro", "\u20AC"},  {"pound", "\u00A3"},  {"deg", "\u00B0"},
});

bool contains(std::span<const std::string_view> names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Writes UTF-8 and checks nothing: entity_text has already refused surrogates and values above
// 0x10FFFF. For example 0x20AC takes the three-byte branch and becomes E2 82 AC.
void append_code_point(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The text of the entity `body` (between "&" and ";"), or nothing when it is
// not one this reader knows.
std::optional<std::string> entity_text(std::string_view body) {
    if (body.starts_with('#')) {
        const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
        const std::string_view digits = body.substr(hex ? 2 : 1);
        std::uint32_t cp = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
        // The number must use up all the digits, so "#12a" is refused, as is a value that
        // overflows 32 bits. The caller then keeps the ampersand as ordinary text.
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
            cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        std::string out;
        // A numeric no-break space becomes the same plain blank as "nbsp", so that the caller
        // folds it.
        append_code_point(out, cp == 0xA0 ? U' ' : static_cast<char32_t>(cp));
        return out;
    }
    for (const Entity& entity : kEntities) {
        if (entity.name == body) return std::string(entity.text);
    }
    return std::nullopt;
}

// Changes byte for byte and keeps the length, which lets html_to_text use one offset in both the
// original and the lowered copy.
std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Lines of words: white space folds into one blank, blank lines vanish.
class TextLines {
  public:
    // Only remembers the blank; the next append writes it. Runs therefore fold into one, and
    // blanks at the start or end of a line are never written.
    void word_break() { pending_blank_ = !line_.empty(); }
    void line_break() {
        if (!line_.empty()) lines_.push_back(std::move(line_));
        // A moved-from string has an unspecified value, so it is cleared before the next line is
        // built in it.
        line_.clear();
        pending_blank_ = false;
    }
    void append(std::string_view text) {
        // Empty text must leave a pending blank in place for the word that follows.
        if (text.empty()) return;
        if (pending_blank_) line_ += ' ';
        pending_blank_ = false;
        line_.append(text);
    }
    std::string finish() {
        // Stores the last line, which may have had no block tag after it.
        line_break();
        std::string out;
        for (const std::string& line : lines_) {
            // Stored lines are never empty, so an empty result means that this is the first line.
            if (!out.empty()) out += '\n';
            out += line;
        }
        return out;
    }

  private:
    std::vector<std::string> lines_;
    std::string line_;
    bool pending_blank_ = false;
};

// The end of the tag that opens at `at` (just past its ">"), skipping quoted
// attribute values; the end of the text when it is not closed.
std::size_t tag_end(std::string_view html, std::size_t at) {
    // The quote character that is open, or 0 outside quotes. Only the same character closes it, so
    // the ">" and the apostrophe in title="it's > 1" are both passed over.
    char quote = 0;
    for (std::size_t pos = at; pos < html.size(); ++pos) {
        const char c = html[pos];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return pos + 1;
        }
    }
    return html.size();
}

}  // namespace

// Each turn of the loop consumes a comment, a tag, an entity or at least one byte. For "<p>A &amp;
// B</p>" the opening tag breaks an empty line, the pieces build "A & B" and the closing tag stores
// it.
std::string html_to_text(std::string_view html) {
    TextLines text;
    const std::string lower = lowered(html);
    std::size_t pos = 0;
    while (pos < html.size()) {
        const char c = html[pos];
        // Comments must come before tags: "<!" also passes the tag test below, which would stop at
        // the first ">" inside the comment.
        if (c == '<' && html.substr(pos).starts_with("<!--")) {
            const std::size_t close = html.find("-->", pos + 4);
            pos = close == std::string_view::npos ? html.size() : close + 3;
            continue;
        }
        // A "<" followed by anything else, as in "a < b", is not a tag and falls through to be
        // kept as text.
        if (c == '<' && pos + 1 < html.size() &&
            (std::isalpha(static_cast<unsigned char>(html[pos + 1])) || html[pos + 1] == '/' ||
             html[pos + 1] == '!' || html[pos + 1] == '?')) {
            const bool closing = html[pos + 1] == '/';
            std::size_t name_end = pos + (closing ? 2 : 1);
            while (name_end < html.size() &&
                   std::isalnum(static_cast<unsigned char>(html[name_end])))
                ++name_end;
            // For "<!DOCTYPE html>" the name is empty, matches no list, and the tag is simply
            // dropped.
            const std::string name =
                lower.substr(pos + (closing ? 2 : 1), name_end - pos - (closing ? 2 : 1));
            pos = tag_end(html, name_end);
            if (!closing && contains(kHiddenTags, name)) {
                // The content is skipped without being parsed, so "<" or quotes in a script do no
                // harm. Searching the lowered copy also finds "</STYLE>"; without a closing tag
                // the rest of the text is dropped.
                const std::size_t close = lower.find("</" + name, pos);
                pos = close == std::string::npos ? html.size() : tag_end(html, close);
            } else if (contains(kBlockTags, name)) {
                text.line_break();
            } else if (contains(kCellTags, name)) {
                text.word_break();
            }
            continue;
        }
        if (c == '&') {
            const std::size_t semicolon = html.find(';', pos + 1);
            // Allows at most nine bytes between "&" and ";", so that a lone ampersand is not
            // paired with a semicolon further on in the sentence.
            if (semicolon != std::string_view::npos && semicolon - pos <= 10) {
                if (auto decoded = entity_text(html.substr(pos + 1, semicolon - pos - 1))) {
                    if (*decoded == " ")
                        text.word_break();
                    else
                        text.append(*decoded);
                    pos = semicolon + 1;
                    continue;
                }
            }
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') {
            text.word_break();
            ++pos;
        } else if (html.substr(pos).starts_with("\xC2\xA0")) {  // a no-break space
            text.word_break();
            pos += 2;
        } else {
            // Characters of several bytes pass through one byte at a time and stay whole, since
            // nothing is put between the appends.
            text.append(html.substr(pos, 1));
            ++pos;
        }
    }
    return text.finish();
}

}  // namespace app_lib::indexer::extractor
