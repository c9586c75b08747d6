/*
 * Decodes UTF-8 and classifies code points, then builds word counting, trimming and lower-casing
 * on that. ASCII is answered by direct comparisons, other code points by binary search in range
 * tables. Bytes that do not decode become kInvalid with length one, so the loops here still
 * advance and treat them as ordinary non-space characters.
 */
#include "search/text_classes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "lib/utf8.h"

namespace app_lib::search::text {
namespace {

struct CodePointRange {
    char32_t first;
    char32_t last;
};

#include "search/unicode_tables.inc"

// Finds the last range that starts at or before `cp` and checks that `cp` does not lie past its
// end. This needs the ranges in ascending order and not overlapping. A `cp` before the first range
// gives `ranges` itself, which has no predecessor to look at.
template <std::size_t N>
bool in_ranges(const CodePointRange (&ranges)[N], char32_t cp) {
    const auto* end = ranges + N;
    const auto* it = std::upper_bound(
        ranges, end, cp,
        [](char32_t value, const CodePointRange& range) { return value < range.first; });
    return it != ranges && cp <= std::prev(it)->last;
}

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

}  // namespace

// Requires `pos` to be inside the text. The lead byte gives the length and top bits, and each
// continuation byte adds six more: E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
std::size_t decode(std::string_view text, std::size_t pos, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // C0 and C1 are left out because they could only start overlong forms of ASCII, and F5 upwards
    // because it would exceed 0x10FFFF.
    if (b0 >= 0xC2 && b0 < 0xE0) {
        length = 2, value = b0 & 0x1F, minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 < 0xF0) {
        length = 3, value = b0 & 0x0F, minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 < 0xF5) {
        length = 4, value = b0 & 0x07, minimum = 0x10000;
    } else {
        cp = kInvalid;
        return 1;
    }
    if (pos + length > text.size()) {
        cp = kInvalid;
        return 1;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[pos + i]);
        if (!is_continuation(byte)) {
            cp = kInvalid;
            return 1;
        }
        value = (value << 6) | (byte & 0x3F);
    }
    // Rejects overlong forms, such as E0 80 AF, which gives 0x2F where three bytes must give at
    // least 0x800, and also surrogates.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        cp = kInvalid;
        return 1;
    }
    cp = value;
    return length;
}

bool is_alphanumeric(char32_t cp) {
    if (cp < 0x80) return is_ascii_alphanumeric(static_cast<unsigned char>(cp));
    return cp != kInvalid && in_ranges(kWordRanges, cp);
}

bool is_uppercase(char32_t cp) {
    if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
    return cp != kInvalid && in_ranges(kUppercaseRanges, cp);
}

bool is_lowercase(char32_t cp) {
    if (cp < 0x80) return cp >= 'a' && cp <= 'z';
    return cp != kInvalid && in_ranges(kLowercaseRanges, cp);
}

bool is_white_space(char32_t cp) {
    if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
    return cp != kInvalid && in_ranges(kWhiteSpaceRanges, cp);
}

std::size_t count_words(std::string_view text) {
    std::size_t words = 0;
    bool in_word = false;
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp;
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            cp = byte;
            ++pos;
        } else {
            pos += decode(text, pos, cp);
        }
        const bool space = is_white_space(cp);
        // A word is counted at its first character, so runs of white space and white space at
        // either end add nothing.
        if (!space && !in_word) ++words;
        in_word = !space;
    }
    return words;
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t cp;
        const std::size_t length = decode(text, begin, cp);
        if (!is_white_space(cp)) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) --start;
        char32_t cp;
        // The step back over continuation bytes only guesses where the last character starts, so
        // its decoded length must reach `end` exactly. For a space followed by a stray 80, the
        // guess lands on the space, whose length of one falls short, and trimming stops with the
        // stray byte kept.
        if (start + decode(text, start, cp) != end || !is_white_space(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

bool is_ascii(std::string_view text) {
    std::uint64_t any = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        any |= word;
    }
    // Tail bytes land in the lowest byte of `any`, which the mask also covers.
    for (; i < text.size(); ++i) any |= static_cast<unsigned char>(text[i]);
    return (any & kHighBits) == 0;
}

// Eight ASCII bytes at once: 0x20 added to each byte in 'A'..'Z'.
std::uint64_t lower_ascii_word(std::uint64_t word) {
    const std::uint64_t from_a = word + 0x3F3F3F3F3F3F3F3Full;  // high bit: byte >= 'A'
    const std::uint64_t past_z = word + 0x2525252525252525ull;  // high bit: byte > 'Z'
    // The two sums differ in their high bit just for 'A' to 'Z': 0x41 + 0x3F is 0x80, while 0x5A +
    // 0x25 is still 0x7F. Shifting 0x80 right by two gives 0x20, the case bit. Bytes must be below
    // 0x80, or a sum could carry into its neighbour.
    return word | (((from_a ^ past_z) & kHighBits) >> 2);
}

}  // namespace

void lower_into(std::string_view text, std::string& out) {
    if (!is_ascii(text)) {
        out = utf8::to_lower(text);
        return;
    }
    out.resize(text.size());
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        word = lower_ascii_word(word);
        std::memcpy(out.data() + i, &word, 8);
    }
    for (; i < text.size(); ++i) {
        const char c = text[i];
        out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
}

}  // namespace app_lib::search::text
