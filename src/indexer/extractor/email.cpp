// eml: header values are taken as written (not unfolded, not decoded) so that
// the text matches the file; the body is kept verbatim, MIME parts included.
#include "indexer/extractor/email.h"

#include <array>

#include "indexer/extractor/text_file.h"
#include "lib/utf8.h"

namespace app_lib::indexer::extractor {
namespace {

struct Header {
    std::string_view prefix;
    std::string_view key;
};

constexpr std::array<Header, 4> headers = {{
    {"Subject: ", "subject"},
    {"From: ", "from"},
    {"To: ", "to"},
    {"Date: ", "date"},
}};

}  // namespace

Result<ExtractedContent> extract_email(const std::filesystem::path& path) {
    auto bytes = read_whole_file(path);
    if (!bytes) return fail(bytes.error());
    if (!utf8::is_valid(*bytes)) {
        return fail("{}: stream did not contain valid UTF-8", utf8::path_to_display(path));
    }

    std::array<std::string_view, headers.size()> values;
    std::vector<std::string_view> lines = split_lines(*bytes);
    std::size_t line = 0;
    for (; line < lines.size() && !lines[line].empty(); ++line) {
        for (std::size_t i = 0; i < headers.size(); ++i) {
            if (lines[line].starts_with(headers[i].prefix)) {
                values[i] = lines[line].substr(headers[i].prefix.size());
            }
        }
    }
    ++line;  // the empty line between header and body belongs to neither

    std::string text;
    text.reserve(bytes->size() + 32);
    nlohmann::json metadata{{"type", "email"}};
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (i > 0) text += '\n';
        text += headers[i].prefix;
        text += values[i];
        metadata[std::string(headers[i].key)] = std::string(values[i]);
    }
    text += "\n\n";
    for (std::size_t body = line; body < lines.size(); ++body) {
        if (body > line) text += '\n';
        text += lines[body];
    }
    return ExtractedContent{std::move(text), std::move(metadata)};
}

}  // namespace app_lib::indexer::extractor
