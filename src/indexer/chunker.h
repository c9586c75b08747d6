// The chunker: the extracted text of one file into overlapping windows of
// words, each stored as a chunk row and embedded as one vector. Page-break
// markers are taken out of the text and become each chunk's location: the
// page, slide, sheet, section or chapter in force at its first word.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::indexer {

// The window of the folder run and of the watcher's re-index.
inline constexpr std::size_t kChunkWords = 512;
inline constexpr std::size_t kChunkOverlapWords = 50;

struct TextChunk {
    std::string text;  // the window's words joined by single spaces
    // Compact JSON such as {"type":"page","value":3}; none before the first marker.
    std::optional<std::string> source_location;

    friend bool operator==(const TextChunk&, const TextChunk&) = default;
};

// Windows of `chunk_size` words that start `chunk_size - overlap` words apart
// (1 when the overlap is not smaller); words are separated by Unicode white
// space. Never fails: unclosed markers stay as text, labels without a colon
// are dropped.
std::vector<TextChunk> chunk_text(std::string_view text, std::size_t chunk_size,
                                  std::size_t overlap);

// The number of maximal runs of characters that are not Unicode white space.
std::size_t count_words(std::string_view text);

// True when the text holds nothing but Unicode white space.
bool is_blank(std::string_view text);

// Cuts `text` to at most `max_bytes`: after the last white space that fits,
// else (a word longer than a page) at the last character that fits. False
// when it fitted as it was.
bool cut_text(std::string& text, std::size_t max_bytes);

}  // namespace app_lib::indexer
