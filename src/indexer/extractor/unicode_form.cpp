// A form without a mark is taken only when nearly every code unit of a
// sample reads as a character text holds (no NUL, control, lone surrogate
// or non-character), so that binary data that happens to hold zero bytes is
// still refused as binary.
#include "indexer/extractor/unicode_form.h"

#include <algorithm>
#include <cstdint>

namespace app_lib::indexer::extractor {
namespace {

struct ByteOrderMark {
    std::string_view bytes;
    std::string_view encoding;
};

// UTF-32LE's mark begins with UTF-16LE's, so it is tried first.
constexpr ByteOrderMark byte_order_marks[] = {
    {{"\xFF\xFE\x00\x00", 4}, "UTF-32LE"},
    {{"\x00\x00\xFE\xFF", 4}, "UTF-32BE"},
    {"\xEF\xBB\xBF", "UTF-8"},
    {"\xFF\xFE", "UTF-16LE"},
    {"\xFE\xFF", "UTF-16BE"},
};

// How much of a file is looked at, a multiple of 4.
constexpr std::size_t sample_bytes = 64 * 1024;
// At most one code unit in this many may be no text character.
constexpr std::size_t tolerated_one_in = 100;

bool is_text_character(char32_t c) {
    if (c < 0x20) return c == '\t' || c == '\n' || c == '\r' || c == '\f';
    if (c >= 0x7F && c < 0xA0) return false;
    if (c >= 0xD800 && c < 0xE000) return false;
    if ((c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c < 0xFDF0)) return false;
    return c <= 0x10FFFF;
}

bool mostly_text(std::size_t units, std::size_t others) {
    return units > 0 && others * tolerated_one_in <= units;
}

std::uint32_t unit(std::string_view bytes, std::size_t at, std::size_t width, bool big_endian) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[at + (big_endian ? i : width - 1 - i)]);
        value = (value << 8) | byte;
    }
    return value;
}

bool reads_as_utf32(std::string_view sample, bool big_endian) {
    std::size_t others = 0;
    for (std::size_t at = 0; at + 4 <= sample.size(); at += 4) {
        others += is_text_character(unit(sample, at, 4, big_endian)) ? 0 : 1;
    }
    return mostly_text(sample.size() / 4, others);
}

bool reads_as_utf16(std::string_view sample, bool big_endian) {
    const std::size_t units = sample.size() / 2;
    std::size_t others = 0;
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint32_t c = unit(sample, 2 * i, 2, big_endian);
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
            const std::uint32_t low = unit(sample, 2 * (i + 1), 2, big_endian);
            if (low >= 0xDC00 && low < 0xE000) {
                ++i;
                continue;
            }
        }
        others += is_text_character(c) ? 0 : 1;
    }
    return mostly_text(units, others);
}

std::optional<UnicodeForm> form_without_mark(std::string_view bytes) {
    const std::string_view sample = bytes.substr(0, sample_bytes);
    if (sample.find('\0') == std::string_view::npos) return std::nullopt;
    if (bytes.size() % 4 == 0) {
        for (const bool big_endian : {false, true}) {
            if (reads_as_utf32(sample, big_endian)) {
                return UnicodeForm{big_endian ? "UTF-32BE" : "UTF-32LE", 0};
            }
        }
    }
    if (bytes.size() % 2 != 0) return std::nullopt;
    // Characters below U+0100 have a zero high byte: it comes second in
    // UTF-16LE and first in UTF-16BE.
    std::size_t zeros_first = 0, zeros_second = 0;
    for (std::size_t at = 0; at + 1 < sample.size(); at += 2) {
        zeros_first += sample[at] == '\0' ? 1 : 0;
        zeros_second += sample[at + 1] == '\0' ? 1 : 0;
    }
    if (zeros_first == zeros_second) return std::nullopt;
    const bool big_endian = zeros_first > zeros_second;
    if (!reads_as_utf16(sample, big_endian)) return std::nullopt;
    return UnicodeForm{big_endian ? "UTF-16BE" : "UTF-16LE", 0};
}

}  // namespace

std::optional<UnicodeForm> unicode_form(std::string_view bytes) {
    for (const ByteOrderMark& mark : byte_order_marks) {
        if (bytes.starts_with(mark.bytes)) return UnicodeForm{mark.encoding, mark.bytes.size()};
    }
    return form_without_mark(bytes);
}

}  // namespace app_lib::indexer::extractor
