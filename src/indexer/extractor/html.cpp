// The charset as browsers find it (html.h), then the head's fields and the
// body's text; tags, scripts, styles and comments are no text (xml_text.h).
#include "indexer/extractor/html.h"

#include <optional>
#include <utility>

#include "indexer/extractor/code_pages.h"
#include "indexer/extractor/html_head.h"
#include "indexer/extractor/text_file.h"
#include "indexer/extractor/unicode_form.h"
#include "indexer/extractor/xml_text.h"
#include "lib/utf8.h"

namespace app_lib::indexer::extractor {
namespace {

// Labels that pages use for an encoding whose superset browsers read; a
// declared UTF-16 means UTF-8, since the declaration itself was read as ASCII.
constexpr std::pair<std::string_view, std::string_view> encoding_labels[] = {
    {"ascii", "CP1252"},     {"us-ascii", "CP1252"},       {"iso-8859-1", "CP1252"},
    {"iso8859-1", "CP1252"}, {"latin1", "CP1252"},         {"windows-1252", "CP1252"},
    {"shift_jis", "CP932"},  {"shift-jis", "CP932"},       {"sjis", "CP932"},
    {"x-sjis", "CP932"},     {"windows-31j", "CP932"},     {"gb2312", "GBK"},
    {"euc-kr", "CP949"},     {"ks_c_5601-1987", "CP949"},  {"big5", "CP950"},
    {"utf8", "UTF-8"},       {"utf-16", "UTF-8"},          {"utf-16le", "UTF-8"},
    {"utf-16be", "UTF-8"},   {"x-user-defined", "CP1252"},
};

// The encoding a declared label names, or nothing for a label no decoder knows.
std::optional<std::string> encoding_of_label(std::string_view label) {
    for (const auto& [name, encoding] : encoding_labels) {
        if (name == label) return std::string(encoding);
    }
    if (label.empty() || !Decoder(label).known()) return std::nullopt;
    return std::string(label);
}

bool is_ascii(std::string_view bytes) {
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// The head's fields first, one a line, then the body's text.
std::string page_text(const HtmlHead& head, std::string body) {
    std::string text;
    for (const std::string* field :
         {&head.title, &head.author, &head.description, &head.keywords}) {
        if (field->empty()) continue;
        text += *field;
        text += '\n';
    }
    if (text.empty()) return body;
    if (body.empty()) text.pop_back();
    return text + body;
}

nlohmann::json page_metadata(const HtmlHead& head) {
    nlohmann::json metadata = {{"type", "html"}};
    for (const auto& [key, value] : {std::pair{"title", &head.title},
                                     {"author", &head.author},
                                     {"description", &head.description},
                                     {"keywords", &head.keywords}}) {
        if (!value->empty()) metadata[key] = *value;
    }
    return metadata;
}

}  // namespace

std::string html_encoding(std::string_view bytes) {
    if (const auto form = unicode_form(bytes)) return std::string(form->encoding);
    std::optional<std::string> declared;
    for (const std::string& label : declared_charsets(bytes)) {
        if ((declared = encoding_of_label(label))) break;
    }
    if (is_ascii(bytes)) return declared.value_or("UTF-8");
    // Bytes that read as UTF-8 are UTF-8, whatever an old declaration says:
    // text in any other encoding that uses bytes above 0x7F almost never does.
    if (utf8::is_valid(bytes)) return "UTF-8";
    if (declared && *declared != "UTF-8" && decodes_cleanly(bytes, *declared)) return *declared;
    const std::string detected = detected_encoding(bytes);
    if (!detected.empty() && decodes_cleanly(bytes, detected)) return detected;
    return declared && *declared != "UTF-8" ? *declared : "CP1252";
}

Result<ExtractedContent> extract_html(const std::filesystem::path& path) {
    auto bytes = read_text_file_bytes(path);
    if (!bytes) return fail(bytes.error());
    const std::string encoding = html_encoding(*bytes);
    std::string_view body = *bytes;
    if (const auto form = unicode_form(body)) body.remove_prefix(form->mark_bytes);
    std::string page;
    append_decoded(page, body, encoding);
    const HtmlHead head = read_html_head(page);
    return ExtractedContent{page_text(head, xml_to_text(page, web_page_markup)),
                            page_metadata(head)};
}

}  // namespace app_lib::indexer::extractor
