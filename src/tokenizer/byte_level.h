// The byte-level alphabet: every byte is shown as one printable character, so that byte-level
// BPE vocabularies can be stored as text.
#pragma once
#include <array>
#include <string>

namespace app_lib::tokenizer::byte_level {

// UTF-8 text of the character that stands for each byte.
const std::array<std::string, 256>& byte_chars();
// The code point that stands for each byte.
const std::array<char32_t, 256>& byte_code_points();
// The byte a character stands for, or -1 for characters outside the alphabet.
int char_byte(char32_t cp);

}  // namespace app_lib::tokenizer::byte_level
