// Text in the legacy encodings that older documents use (Windows code pages,
// the charsets web pages declare) turned into UTF-8, for the RTF, HTML and
// legacy workbook readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace app_lib::indexer::extractor {

// Appends `code_point` in UTF-8; U+FFFD in place of a surrogate or a value
// beyond U+10FFFF.
void append_code_point(std::string& out, char32_t code_point);

// The name of a Windows code page (1252, 932, 65001, ...) for
// decode_to_utf8, or "" for a number without one.
std::string_view code_page_encoding(std::uint32_t code_page);

// The encoding that an RTF font's \fcharset names (0 ANSI, 128 Shift-JIS,
// 204 Cyrillic, ...), or "" where it names none (1, the document's default;
// 2, symbols).
std::string_view font_charset_encoding(std::uint32_t charset);

// Bytes in one encoding (a name the C library's iconv knows, in any letter
// case) to UTF-8; each byte that does not decode becomes U+FFFD. An unknown
// encoding reads the bytes as UTF-8, replacing invalid ones. Kept by readers
// that decode many short runs.
class Decoder {
  public:
    explicit Decoder(std::string_view encoding);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    std::string_view encoding() const { return encoding_; }
    // False for an encoding that iconv does not know.
    bool known() const;
    void append(std::string& out, std::string_view bytes);
    // How many sequences did not decode, so far.
    std::size_t replaced() const { return replaced_; }

  private:
    std::string encoding_;
    void* iconv_;  // the conversion descriptor, or (void*)-1 for none
    std::size_t replaced_ = 0;
};

// `bytes` in `encoding` as UTF-8 appended to `out`, as a Decoder gives it.
void append_decoded(std::string& out, std::string_view bytes, std::string_view encoding);

// True when `encoding` is known and every sequence of `bytes` decodes in it.
bool decodes_cleanly(std::string_view bytes, std::string_view encoding);

// The encoding that a statistical detector (uchardet, the one browsers grew
// from) finds most likely for text bytes of an unnamed legacy encoding, by
// iconv's name; "" when it finds none.
std::string detected_encoding(std::string_view bytes);

}  // namespace app_lib::indexer::extractor
