#include "indexer/chunker.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>

#include "lib/json.h"
#include "tokenizer/unicode.h"

namespace app_lib::indexer {
namespace {

// U+FEFF "<<PAGE_BREAK:" ... ">>" U+FEFF, as content extraction writes it.
constexpr std::string_view kMarkerOpen = "\xEF\xBB\xBF<<PAGE_BREAK:";
constexpr std::string_view kMarkerClose = ">>\xEF\xBB\xBF";

// Byte length of the white-space character at `pos`, or 0 when there is none.
// Safe on any bytes: a sequence cut short by the end of the text is no space.
std::size_t space_length_at(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) return (lead == ' ' || (lead >= '\t' && lead <= '\r')) ? 1 : 0;
    if (lead < 0xC2) return 0;
    const std::size_t length = tokenizer::unicode::char_len(lead);
    if (pos + length > text.size()) return 0;
    char32_t code_point = 0;
    tokenizer::unicode::decode(text, pos, code_point);
    return tokenizer::unicode::is_whitespace(code_point) ? length : 0;
}

// Calls `on_word` with each word of `text`, in order.
template <typename OnWord>
void for_each_word(std::string_view text, OnWord&& on_word) {
    std::size_t pos = 0;
    std::size_t word_start = std::string_view::npos;
    while (pos < text.size()) {
        const std::size_t space = space_length_at(text, pos);
        if (space > 0) {
            if (word_start != std::string_view::npos) {
                on_word(text.substr(word_start, pos - word_start));
                word_start = std::string_view::npos;
            }
            pos += space;
        } else {
            if (word_start == std::string_view::npos) word_start = pos;
            ++pos;
        }
    }
    if (word_start != std::string_view::npos) on_word(text.substr(word_start));
}

// "page:3" -> {"type":"page","value":3}; none for a label without a colon. A
// value that is not a whole number fitting 64 bits reads as 0.
std::optional<std::string> location_of(std::string_view label) {
    const std::size_t colon = label.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view number = label.substr(colon + 1);
    std::int64_t value = 0;
    std::string_view digits = number;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    const bool well_formed =
        !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
    if (well_formed) {
        if (number.front() == '+') number.remove_prefix(1);
        auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (error != std::errc() || end != number.data() + number.size()) value = 0;
    }
    json::OrderedJson location{{"type", std::string(label.substr(0, colon))}, {"value", value}};
    return json::dump(location);
}

struct Marker {
    // First its byte offset in the text without markers, then the number of
    // words before it (to_word_positions).
    std::size_t position;
    std::string location;
};

// The text without its markers, and where each marker stood.
struct Unmarked {
    std::string text;
    std::vector<Marker> markers;
};

Unmarked remove_markers(std::string_view text) {
    Unmarked out;
    out.text.reserve(text.size());
    std::string_view rest = text;
    while (true) {
        const std::size_t open = rest.find(kMarkerOpen);
        if (open == std::string_view::npos) {
            out.text.append(rest);
            return out;
        }
        out.text.append(rest.substr(0, open));
        const std::string_view after_open = rest.substr(open + kMarkerOpen.size());
        const std::size_t close = after_open.find(kMarkerClose);
        if (close == std::string_view::npos) {
            out.text.append(kMarkerOpen);
            rest = after_open;
            continue;
        }
        if (auto location = location_of(after_open.substr(0, close))) {
            out.markers.push_back({out.text.size(), std::move(*location)});
        }
        rest = after_open.substr(close + kMarkerClose.size());
    }
}

// Turns each marker's offset into the number of words before it: a word that
// runs across a removed marker counts as before it.
void to_word_positions(std::vector<Marker>& markers, const std::string& text,
                       const std::vector<std::string_view>& words) {
    std::size_t word = 0;
    for (Marker& marker : markers) {
        while (word < words.size() &&
               static_cast<std::size_t>(words[word].data() - text.data()) < marker.position) {
            ++word;
        }
        marker.position = word;
    }
}

// The location of the last marker at or before word `start`.
std::optional<std::string> location_at(const std::vector<Marker>& markers, std::size_t start) {
    auto after = std::ranges::upper_bound(markers, start, {}, &Marker::position);
    if (after == markers.begin()) return std::nullopt;
    return std::prev(after)->location;
}

std::string join_words(const std::vector<std::string_view>& words, std::size_t begin,
                       std::size_t end) {
    std::size_t length = end - begin;
    for (std::size_t i = begin; i < end; ++i) length += words[i].size();
    std::string joined;
    joined.reserve(length);
    for (std::size_t i = begin; i < end; ++i) {
        if (i > begin) joined += ' ';
        joined.append(words[i]);
    }
    return joined;
}

}  // namespace

std::vector<TextChunk> chunk_text(std::string_view text, std::size_t chunk_size,
                                  std::size_t overlap) {
    Unmarked unmarked = remove_markers(text);
    std::vector<std::string_view> words;
    for_each_word(unmarked.text, [&](std::string_view word) { words.push_back(word); });
    to_word_positions(unmarked.markers, unmarked.text, words);

    std::vector<TextChunk> chunks;
    if (words.empty()) return chunks;
    if (words.size() <= chunk_size) {
        chunks.push_back({join_words(words, 0, words.size()), location_at(unmarked.markers, 0)});
        return chunks;
    }
    const std::size_t step = chunk_size > overlap ? chunk_size - overlap : 1;
    for (std::size_t start = 0; start < words.size();) {
        const std::size_t end = std::min(start + chunk_size, words.size());
        if (end > start) {
            chunks.push_back({join_words(words, start, end), location_at(unmarked.markers, start)});
        }
        start += step;
        // A tail shorter than the overlap is already inside the window before it.
        if (start < words.size() && words.size() - start < overlap) break;
    }
    return chunks;
}

std::size_t count_words(std::string_view text) {
    std::size_t count = 0;
    for_each_word(text, [&](std::string_view) { ++count; });
    return count;
}

bool cut_text(std::string& text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return false;
    // How far back a cut looks for white space: a few pages of text.
    constexpr std::size_t kLookBack = 16 * 1024;
    std::size_t end = max_bytes;
    const std::size_t floor = end > kLookBack ? end - kLookBack : 0;
    std::size_t at = end;
    while (at > floor && space_length_at(text, at - 1) == 0) --at;
    if (at > floor) {
        end = at;
    } else {
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    }
    text.resize(end);
    text.shrink_to_fit();
    return true;
}

bool is_blank(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t space = space_length_at(text, pos);
        if (space == 0) return false;
        pos += space;
    }
    return true;
}

}  // namespace app_lib::indexer
