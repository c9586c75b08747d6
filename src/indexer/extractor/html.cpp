// Tags, scripts and styles go, entities are decoded; see xml_text.h.
#include "indexer/extractor/html.h"

#include <utility>

#include "indexer/extractor/code_pages.h"
#include "indexer/extractor/text_file.h"
#include "indexer/extractor/xml_text.h"
#include "lib/utf8.h"

namespace app_lib::indexer::extractor {
namespace {

// How much of a page is searched for its charset, as browsers do.
constexpr std::size_t declaration_bytes = 1024;

struct ByteOrderMark {
    std::string_view bytes;
    std::string_view encoding;
};

constexpr ByteOrderMark byte_order_marks[] = {
    {"\xEF\xBB\xBF", "UTF-8"},
    {"\xFF\xFE", "UTF-16LE"},
    {"\xFE\xFF", "UTF-16BE"},
};

// Labels that pages use for an encoding whose superset browsers read.
constexpr std::pair<std::string_view, std::string_view> encoding_labels[] = {
    {"ascii", "CP1252"},  {"us-ascii", "CP1252"},      {"iso-8859-1", "CP1252"},
    {"latin1", "CP1252"}, {"windows-1252", "CP1252"},  {"shift_jis", "CP932"},
    {"sjis", "CP932"},    {"x-sjis", "CP932"},         {"gb2312", "GBK"},
    {"euc-kr", "CP949"},  {"ks_c_5601-1987", "CP949"}, {"big5", "CP950"},
    {"utf-16", "UTF-8"},  {"utf-16le", "UTF-8"},       {"utf-16be", "UTF-8"},
};

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    }
    return lower;
}

bool is_label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
           c == ':';
}

// The label after the first `key` in the lower-cased head, or "".
std::string_view label_after(std::string_view head, std::string_view key) {
    const std::size_t at = head.find(key);
    if (at == std::string_view::npos) return {};
    std::size_t start = at + key.size();
    while (start < head.size() &&
           (head[start] == '"' || head[start] == '\'' || head[start] == ' ')) {
        ++start;
    }
    std::size_t end = start;
    while (end < head.size() && is_label_char(head[end])) ++end;
    return head.substr(start, end - start);
}

}  // namespace

std::string html_encoding(std::string_view bytes) {
    for (const ByteOrderMark& mark : byte_order_marks) {
        if (bytes.starts_with(mark.bytes)) return std::string(mark.encoding);
    }
    const std::string head = ascii_lower(bytes.substr(0, declaration_bytes));
    std::string_view label = label_after(head, "charset=");
    if (label.empty() && head.starts_with("<?xml")) label = label_after(head, "encoding=");
    if (!label.empty()) {
        for (const auto& [name, encoding] : encoding_labels) {
            if (name == label) return std::string(encoding);
        }
        return std::string(label);
    }
    return utf8::is_valid(bytes) ? "UTF-8" : "CP1252";
}

Result<ExtractedContent> extract_html(const std::filesystem::path& path) {
    auto bytes = read_text_file_bytes(path);
    if (!bytes) return fail(bytes.error());
    const std::string encoding = html_encoding(*bytes);
    std::string_view body = *bytes;
    for (const ByteOrderMark& mark : byte_order_marks) {
        if (body.starts_with(mark.bytes)) body.remove_prefix(mark.bytes.size());
    }
    std::string page;
    append_decoded(page, body, encoding);
    return ExtractedContent{xml_to_text(page, html_markup), std::nullopt};
}

}  // namespace app_lib::indexer::extractor
