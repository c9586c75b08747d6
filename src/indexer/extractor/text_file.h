// Plain text and source code: reading a file as lossy UTF-8 with the line cap,
// and the small text helpers (lines, Unicode white space) that the other
// extractors share.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"

namespace app_lib::indexer::extractor {

// Longest text `read_text_file` returns, in lines.
inline constexpr std::size_t max_text_file_lines = 10'000;

// The file as UTF-8 (invalid sequences become U+FFFD), decoded first when it
// is in UTF-16 or UTF-32, with or without a byte-order mark. Beyond the line cap
// only the first lines are kept, joined by single line feeds. A file whose
// bytes are binary (a PDF or an image saved under a text name) is refused,
// so that its bytes are never indexed as text.
Result<std::string> read_text_file(const std::filesystem::path& path);

// The bytes of a file read as text, undecoded: read_text_file's refusal of
// binary files without its decoding, for the markup readers.
Result<std::string> read_text_file_bytes(const std::filesystem::path& path);

// What read_text_file makes of a file's bytes.
std::string text_file_text(std::string bytes);

// Lines without their line ends: a line ends at "\n" (a "\r" before it goes
// with it); a last line without "\n" counts; a final "\n" opens no new line.
std::vector<std::string_view> split_lines(std::string_view text);

// Byte length of the Unicode white-space character starting at `pos` of
// valid UTF-8 text, or 0 when the character there is not white space.
std::size_t white_space_length(std::string_view text, std::size_t pos);

// `text` without Unicode white space at both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace app_lib::indexer::extractor
