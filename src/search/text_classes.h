// Character classes and small text helpers of the search: decoding UTF-8 one
// character at a time, and the Unicode properties that the term splitter, the
// word counts and trimming test. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace app_lib::search::text {

// Stands for a byte that does not start a valid UTF-8 character; it is one
// byte long and belongs to no class.
inline constexpr char32_t kInvalid = 0xFFFFFFFF;

// The character starting at `pos` and its length in bytes.
std::size_t decode(std::string_view text, std::size_t pos, char32_t& cp);

bool is_alphanumeric(char32_t cp);  // Alphabetic or a number category
bool is_uppercase(char32_t cp);     // the Uppercase property
bool is_lowercase(char32_t cp);     // the Lowercase property
bool is_white_space(char32_t cp);   // the White_Space property

// A character of a term: `_`, a letter or a number of any script.
inline bool is_word_char(char32_t cp) {
    return cp == U'_' || is_alphanumeric(cp);
}

// Calls `visit(begin, end)` with the byte range of each run of word
// characters in `text`, in order.
template <typename Visit>
void for_each_word_run(std::string_view text, Visit&& visit) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp;
        std::size_t length = decode(text, pos, cp);
        if (!is_word_char(cp)) {
            pos += length;
            continue;
        }
        const std::size_t begin = pos;
        while (pos < text.size()) {
            length = decode(text, pos, cp);
            if (!is_word_char(cp)) break;
            pos += length;
        }
        visit(begin, pos);
    }
}

inline bool is_ascii_alphanumeric(unsigned char byte) {
    return (byte >= '0' && byte <= '9') || ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z');
}

// The number of white-space separated words.
std::size_t count_words(std::string_view text);

// The text without white space at either end.
std::string_view trim(std::string_view text);

// Unicode lower-casing, with a fast path for ASCII text; `out` is overwritten.
void lower_into(std::string_view text, std::string& out);

}  // namespace app_lib::search::text
