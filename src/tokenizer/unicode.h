// UTF-8 stepping and the character classes the tokenizer components test (utf8proc underneath).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace app_lib::tokenizer::unicode {

// Decodes the code point starting at `pos` of valid UTF-8 and returns its byte length.
inline size_t decode(std::string_view text, size_t pos, char32_t& cp) {
    auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    auto next = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]) & 0x3Fu; };
    if (b0 < 0xE0) {
        cp = ((b0 & 0x1Fu) << 6) | next(1);
        return 2;
    }
    if (b0 < 0xF0) {
        cp = ((b0 & 0x0Fu) << 12) | (next(1) << 6) | next(2);
        return 3;
    }
    cp = ((b0 & 0x07u) << 18) | (next(1) << 12) | (next(2) << 6) | next(3);
    return 4;
}

inline size_t char_len(unsigned char lead) {
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

void append(std::string& out, char32_t cp);

// Rust's char::is_whitespace (the White_Space property).
bool is_whitespace(char32_t cp);
// Letters and numbers of any script.
bool is_alphanumeric(char32_t cp);
// Any number category (Nd, Nl, No).
bool is_numeric(char32_t cp);
// ASCII punctuation or any Unicode punctuation category.
bool is_punctuation(char32_t cp);
// Mn, Mc or Me.
bool is_combining_mark(char32_t cp);
bool is_nonspacing_mark(char32_t cp);
// Categories Cc, Cf, Cn, Co, Cs except tab, line feed and carriage return.
bool is_control(char32_t cp);
// The CJK ideograph blocks that BERT isolates with spaces.
bool is_cjk_ideograph(char32_t cp);

}  // namespace app_lib::tokenizer::unicode
