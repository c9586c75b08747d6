// UTF-8 helpers: Linux file names are bytes, while records and the user
// interface carry UTF-8 text.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace app_lib::utf8 {

bool is_valid(std::string_view bytes);

// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string to_lossy(std::string_view bytes);
void append_lossy(std::string& out, std::string_view bytes);

// A path's display text: its bytes, made valid UTF-8 lossily.
std::string path_to_display(const std::filesystem::path& path);

// The largest index <= `index` that starts a character (or the text's end).
std::size_t floor_char_boundary(std::string_view text, std::size_t index);

// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view truncate(std::string_view text, std::size_t max_bytes);

// The number of characters: bytes that do not continue a sequence.
std::size_t char_count(std::string_view text);
// The first `limit` characters (the whole text when it has no more).
std::string_view char_prefix(std::string_view text, std::size_t limit);

// Unicode's full, language-independent lower-casing ("İ" becomes "i" and a
// combining dot above). Bytes that are not valid UTF-8 are kept as they are.
std::string to_lower(std::string_view text);
// The same into `out`, replacing its contents and reusing its storage.
void to_lower(std::string_view text, std::string& out);

// The same lower-casing of one code point: one code point, or two for "İ"
// (`second` is 0 otherwise).
struct LowerCase {
    char32_t first;
    char32_t second;
};
LowerCase to_lower(char32_t code_point);

// The text with its first character upper-cased by Unicode's full mapping (one
// character may become several: "ß" becomes "SS"); the rest is kept as it is,
// and so is a text that does not start with a valid character.
std::string upper_first(std::string_view text);

// Whether a code point has Unicode's White_Space property.
bool is_white_space(char32_t code_point);

// The text without Unicode white space (the White_Space property) at either end.
std::string_view trim_whitespace(std::string_view text);

}  // namespace app_lib::utf8
