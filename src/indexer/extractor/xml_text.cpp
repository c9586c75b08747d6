// Hand-written markup scanning: faster than a parser and tolerant of the
// malformed markup found in real documents.
#include "indexer/extractor/xml_text.h"

#include <utility>

#include "indexer/extractor/text_file.h"

namespace app_lib::indexer::extractor {
namespace {

// Replaces every occurrence of `from` in `text` in a single pass.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t pos = text.find(from);
    if (pos == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (; pos != std::string::npos; pos = text.find(from, start)) {
        out.append(text, start, pos - start);
        out.append(to);
        start = pos + from.size();
    }
    out.append(text, start);
    text = std::move(out);
}

// Applied in this order; "&amp;" last so that an escaped "&lt;" stays "&lt;".
constexpr std::pair<std::string_view, std::string_view> entities[] = {
    {"&lt;", "<"},
    {"&gt;", ">"},
    {"&quot;", "\""},
    {"&apos;", "'"},
    {"&#8217;", "'"},
    {"&#8220;", "\xE2\x80\x9C"},
    {"&#8221;", "\xE2\x80\x9D"},
    {"&amp;", "&"},
};

}  // namespace

std::string xml_to_text(std::string_view xml) {
    std::string out;
    out.reserve(xml.size() / 2);
    bool in_tag = false;
    bool blank_written = false;
    auto write_blank = [&]() {
        if (!blank_written) {
            out += ' ';
            blank_written = true;
        }
    };
    for (std::size_t pos = 0; pos < xml.size();) {
        char c = xml[pos];
        if (c == '<') {
            in_tag = true;
            if (!out.empty()) write_blank();
            ++pos;
        } else if (c == '>') {
            in_tag = false;
            ++pos;
        } else if (in_tag) {
            ++pos;
        } else if (std::size_t space = white_space_length(xml, pos); space > 0) {
            write_blank();
            pos += space;
        } else {
            out += c;
            blank_written = false;
            ++pos;
        }
    }
    for (const auto& [from, to] : entities) replace_all(out, from, to);
    std::string_view trimmed = trim_white_space(out);
    if (trimmed.size() == out.size()) return out;
    return std::string(trimmed);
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
