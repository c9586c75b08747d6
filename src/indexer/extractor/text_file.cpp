// Plain-text reading and the shared text helpers.
#include "indexer/extractor/text_file.h"

#include <algorithm>
#include <optional>

#include "indexer/extractor/code_pages.h"
#include "indexer/extractor/unicode_form.h"
#include "lib/utf8.h"
#include "platform/file_io.h"

namespace app_lib::indexer::extractor {
namespace {

// Lines of `text` as `split_lines` counts them.
std::size_t count_lines(std::string_view text) {
    std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    if (!text.empty() && text.back() != '\n') ++lines;
    return lines;
}

std::string first_lines_joined(std::string_view text, std::size_t max_lines) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t line = 0; line < max_lines && start < text.size(); ++line) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::size_t content_end = end;
        if (content_end > start && text[content_end - 1] == '\r' && end < text.size()) {
            --content_end;
        }
        if (line > 0) out += '\n';
        out.append(text, start, content_end - start);
        start = end + 1;
    }
    return out;
}

// The three-byte encodings of the white-space characters U+1680 to U+3000.
constexpr std::string_view three_byte_spaces[] = {
    "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Length of the white-space character that ends at `end` (exclusive), or 0.
std::size_t white_space_length_before(std::string_view text, std::size_t end) {
    if (end == 0) return 0;
    if (is_ascii_space(text[end - 1])) return 1;
    if (end >= 2 && text[end - 2] == '\xC2' &&
        (text[end - 1] == '\x85' || text[end - 1] == '\xA0')) {
        return 2;
    }
    if (end >= 3) {
        std::string_view tail = text.substr(end - 3, 3);
        for (std::string_view space : three_byte_spaces) {
            if (tail == space) return 3;
        }
    }
    return 0;
}

// How far into a file binary content is looked for.
constexpr std::size_t binary_probe_bytes = 8192;

struct BinarySignature {
    std::string_view magic;
    std::string_view kind;
};

// Formats often saved under a text file's name by mistake.
constexpr BinarySignature binary_signatures[] = {
    {"%PDF-", "a PDF document"},
    {"PK\x03\x04", "a zip archive or Office document"},
    {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", "an Office 97-2003 document"},
    {"\x89PNG\r\n\x1A\n", "a PNG image"},
    {"\xFF\xD8\xFF", "a JPEG image"},
    {"\x7F"
     "ELF",
     "a program"},
};

// What kind of binary file `bytes` is, when it is one: a known signature, or
// a NUL byte near the start (text holds none, except text in UTF-16 or UTF-32).
std::optional<std::string_view> binary_kind(std::string_view bytes) {
    for (const BinarySignature& signature : binary_signatures) {
        if (bytes.starts_with(signature.magic)) return signature.kind;
    }
    if (bytes.substr(0, binary_probe_bytes).find('\0') == std::string_view::npos) {
        return std::nullopt;
    }
    if (unicode_form(bytes)) return std::nullopt;
    return "binary data";
}

// UTF-16 and UTF-32 decoded without their byte-order mark, which marks the
// form and is no character of the text; anything else read as UTF-8.
std::string as_utf8(std::string bytes) {
    if (const auto form = unicode_form(bytes); form && form->encoding != "UTF-8") {
        std::string text;
        append_decoded(text, std::string_view(bytes).substr(form->mark_bytes), form->encoding);
        return text;
    }
    return utf8::is_valid(bytes) ? std::move(bytes) : utf8::to_lossy(bytes);
}

}  // namespace

Result<std::string> read_text_file_bytes(const std::filesystem::path& path) {
    auto bytes = platform::read_whole_file(path);
    if (!bytes) return bytes;
    if (const auto kind = binary_kind(*bytes)) {
        return fail("Not a text file: {} holds {}", utf8::path_to_display(path.filename()), *kind);
    }
    return bytes;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
    auto bytes = read_text_file_bytes(path);
    if (!bytes) return bytes;
    return text_file_text(std::move(*bytes));
}

std::string text_file_text(std::string bytes) {
    std::string text = as_utf8(std::move(bytes));
    if (count_lines(text) <= max_text_file_lines) return text;
    return first_lines_joined(text, max_text_file_lines);
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::size_t content_end = end;
        if (content_end > start && text[content_end - 1] == '\r') --content_end;
        lines.push_back(text.substr(start, content_end - start));
        start = end + 1;
    }
    return lines;
}

std::size_t white_space_length(std::string_view text, std::size_t pos) {
    char c = text[pos];
    if (is_ascii_space(c)) return 1;
    if (c == '\xC2' && pos + 1 < text.size() &&
        (text[pos + 1] == '\x85' || text[pos + 1] == '\xA0')) {
        return 2;
    }
    if ((c == '\xE1' || c == '\xE2' || c == '\xE3') && pos + 2 < text.size()) {
        std::string_view head = text.substr(pos, 3);
        for (std::string_view space : three_byte_spaces) {
            if (head == space) return 3;
        }
    }
    return 0;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t len = white_space_length(text, start);
        if (len == 0) break;
        start += len;
    }
    std::size_t end = text.size();
    while (end > start) {
        std::size_t len = white_space_length_before(text, end);
        if (len == 0) break;
        end -= len;
    }
    return text.substr(start, end - start);
}

}  // namespace app_lib::indexer::extractor
