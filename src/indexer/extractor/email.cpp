// eml: the message is read as MIME with GMime, so that what is indexed is what
// a mail program shows. Header values are unfolded and decoded (encoded words,
// raw 8-bit text in UTF-8 or Windows-1252); the body is the readable text of
// the message: transfer encodings undone, character sets turned into UTF-8,
// one alternative of each set (plain text before HTML), an HTML-only body
// turned into text, attachments left out.
#include "indexer/extractor/email.h"

#include <gmime/gmime.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "indexer/extractor/text_file.h"
#include "indexer/extractor/xml_text.h"
#include "lib/utf8.h"
#include "platform/file_io.h"

namespace app_lib::indexer::extractor {
namespace {

struct Header {
    std::string_view name;
    std::string_view prefix;
    std::string_view key;
};

constexpr std::array<Header, 4> headers = {{
    {"Subject", "Subject: ", "subject"},
    {"From", "From: ", "from"},
    {"To", "To: ", "to"},
    {"Date", "Date: ", "date"},
}};

struct Unref {
    void operator()(void* object) const { g_object_unref(object); }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref>;

// GMime is set up once per process; its parser options are shared read-only.
GMimeParserOptions* parser_options() {
    static GMimeParserOptions* options = [] {
        g_mime_init();
        GMimeParserOptions* made = g_mime_parser_options_new();
        // Raw 8-bit header text: UTF-8 when it is, else what Windows mailers wrote.
        const char* fallback[] = {"UTF-8", "windows-1252", nullptr};
        g_mime_parser_options_set_fallback_charsets(made, fallback);
        return made;
    }();
    return options;
}

std::optional<std::string> converted(std::string_view bytes, const char* charset) {
    gsize written = 0;
    gchar* text = g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", charset,
                            nullptr, &written, nullptr);
    if (text == nullptr) return std::nullopt;
    std::string out(text, written);
    g_free(text);
    return out;
}

// Bytes of `charset` (none when undeclared) as UTF-8: the declared charset
// when it converts them; else the bytes themselves when they are UTF-8; else
// Windows-1252, or Latin-1 for the few bytes that has no character for.
std::string to_utf8(std::string_view bytes, const char* charset) {
    if (charset != nullptr) {
        if (auto text = converted(bytes, g_mime_charset_iconv_name(charset)))
            return utf8::to_lossy(*text);
    }
    if (utf8::is_valid(bytes)) return std::string(bytes);
    if (auto text = converted(bytes, "WINDOWS-1252")) return *text;
    return converted(bytes, "ISO-8859-1").value_or(utf8::to_lossy(bytes));
}

bool is_attachment(GMimeObject* object) {
    const char* disposition = g_mime_object_get_disposition(object);
    if (disposition != nullptr)
        return g_ascii_strcasecmp(disposition, GMIME_DISPOSITION_ATTACHMENT) == 0;
    // Some mailers name an attached file only in its content type.
    return GMIME_IS_PART(object) && g_mime_part_get_filename(GMIME_PART(object)) != nullptr;
}

bool is_text(GMimeObject* object, const char* subtype) {
    return GMIME_IS_PART(object) && !is_attachment(object) &&
           g_mime_content_type_is_type(g_mime_object_get_content_type(object), "text", subtype);
}

std::string part_text(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (content == nullptr) return {};
    Owned<GMimeStream> stream(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, stream.get());  // undoes the transfer encoding
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
    const std::string_view raw(reinterpret_cast<const char*>(bytes->data), bytes->len);
    GMimeObject* object = GMIME_OBJECT(part);
    std::string text = to_utf8(raw, g_mime_object_get_content_type_parameter(object, "charset"));
    if (is_text(object, "html")) return xml_to_text(text, mail_html_markup);
    return text;
}

// One part of a set of alternatives: plain text, else HTML, else the last.
GMimeObject* chosen_alternative(GMimeMultipart* alternatives) {
    const int count = g_mime_multipart_get_count(alternatives);
    for (const char* subtype : {"plain", "html"}) {
        for (int i = 0; i < count; ++i) {
            GMimeObject* part = g_mime_multipart_get_part(alternatives, i);
            if (is_text(part, subtype)) return part;
        }
    }
    return count > 0 ? g_mime_multipart_get_part(alternatives, count - 1) : nullptr;
}

// Deeper nesting than any mail program writes is not followed.
constexpr int kMaxPartDepth = 32;

void collect_texts(GMimeObject* object, std::vector<std::string>& texts, int depth = 0) {
    if (object == nullptr || depth > kMaxPartDepth || is_attachment(object)) return;
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        if (g_mime_content_type_is_type(g_mime_object_get_content_type(object), "multipart",
                                        "alternative")) {
            collect_texts(chosen_alternative(multipart), texts, depth + 1);
            return;
        }
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
            collect_texts(g_mime_multipart_get_part(multipart, i), texts, depth + 1);
    } else if (GMIME_IS_MESSAGE_PART(object)) {  // a message shown inline
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (inner != nullptr) collect_texts(g_mime_message_get_mime_part(inner), texts, depth + 1);
    } else if (is_text(object, "*")) {
        texts.push_back(part_text(GMIME_PART(object)));
    }
}

// The four values (the last header of each name wins) and the body text.
struct Message {
    std::array<std::string, headers.size()> values;
    std::string body;
};

std::optional<Message> parse_message(std::string_view bytes) {
    GMimeParserOptions* options = parser_options();
    Owned<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
    Owned<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    Owned<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), options));
    if (!message) return std::nullopt;

    Message out;
    GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(message.get()));
    for (int i = 0; i < g_mime_header_list_get_count(list); ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
        for (std::size_t h = 0; h < headers.size(); ++h) {
            if (g_ascii_strcasecmp(g_mime_header_get_name(header), headers[h].name.data()) != 0)
                continue;
            const char* value = g_mime_header_get_value(header);
            out.values[h] = value != nullptr ? utf8::to_lossy(value) : std::string();
        }
    }
    std::vector<std::string> texts;
    collect_texts(g_mime_message_get_mime_part(message.get()), texts);
    for (const std::string& text : texts) {
        if (text.empty()) continue;
        if (!out.body.empty()) out.body += "\n\n";
        out.body += text;
    }
    return out;
}

}  // namespace

Result<ExtractedContent> extract_email(const std::filesystem::path& path) {
    auto bytes = platform::read_whole_file(path);
    if (!bytes) return fail(bytes.error());

    // Text that is no message at all (no header to start it) is kept as the body.
    Message message = parse_message(*bytes).value_or(Message{{}, to_utf8(*bytes, nullptr)});

    std::string text;
    text.reserve(message.body.size() + 64);
    nlohmann::json metadata{{"type", "email"}};
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (i > 0) text += '\n';
        text += headers[i].prefix;
        text += message.values[i];
        metadata[std::string(headers[i].key)] = message.values[i];
    }
    text += "\n\n";
    const std::vector<std::string_view> lines = split_lines(message.body);
    for (std::size_t line = 0; line < lines.size(); ++line) {
        if (line > 0) text += '\n';
        text += lines[line];
    }
    return ExtractedContent{std::move(text), std::move(metadata)};
}

}  // namespace app_lib::indexer::extractor
