/*
 * Validates, repairs, cuts, trims and case-maps UTF-8 text. Checking and lossy repair share one
 * scanner that judges a single sequence at a time, while lower-casing, upper-casing and trimming
 * decode through utf8proc. The cutting and counting helpers look only at the top two bits of a
 * byte, so they find character starts without decoding. No state is kept between calls, and a
 * returned view points into the caller's text, which has to outlive it.
 */
#include "lib/utf8.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include <utf8proc.h>

namespace app_lib::utf8 {
namespace {

// Length of the valid sequence starting at `pos`, or 0 when it is invalid; on
// an invalid sequence `bad_len` is the length of its maximal invalid subpart.
std::size_t valid_sequence_length(std::string_view s, std::size_t pos, std::size_t& bad_len) {
    // Plain char may be signed, so bytes from 0x80 up would compare as negative numbers without
    // this cast.
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    std::uint8_t lead = byte(pos);
    // A bad lead byte is skipped alone, and a value of at least 1 keeps append_lossy moving
    // forward.
    bad_len = 1;
    if (lead < 0x80) return 1;
    std::size_t need;
    // These limits narrow only the second byte; later bytes may take the whole 0x80 to 0xBF range.
    std::uint8_t lo = 0x80, hi = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only spell ASCII in two bytes, an overlong
    // form.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        // After E0, a second byte below A0 would be an overlong form of a code point under U+0800.
        if (lead == 0xE0) lo = 0xA0;
        // After ED, a second byte from A0 up would encode a surrogate, U+D800 to U+DFFF.
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        // After F0, a second byte below 90 would be an overlong form of a code point under
        // U+10000.
        if (lead == 0xF0) lo = 0x90;
        // After F4, a second byte above 8F would go past U+10FFFF, the last code point.
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        // Text that ends inside a sequence is invalid, and bad_len then covers the bytes accepted
        // so far.
        if (pos + i >= s.size()) return 0;
        std::uint8_t b = byte(pos + i);
        std::uint8_t min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
        if (b < min || b > max) return 0;
        // For E2 82 41 the second byte passes and sets this to 2, then 41 fails. The caller
        // replaces two bytes with one mark and reads 41 as "A".
        bad_len = i + 1;
    }
    return need + 1;
}

}  // namespace

// Stops at the first invalid sequence; empty input is valid.
bool is_valid(std::string_view bytes) {
    std::size_t bad = 0;
    for (std::size_t pos = 0; pos < bytes.size();) {
        std::size_t len = valid_sequence_length(bytes, pos, bad);
        if (len == 0) return false;
        pos += len;
    }
    return true;
}

// Adds to what `out` already holds. Valid sequences are copied unchanged, and each invalid subpart
// moves the position by its own length.
void append_lossy(std::string& out, std::string_view bytes) {
    std::size_t bad = 0;
    for (std::size_t pos = 0; pos < bytes.size();) {
        std::size_t len = valid_sequence_length(bytes, pos, bad);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            pos += bad;
        } else {
            out.append(bytes.substr(pos, len));
            pos += len;
        }
    }
}

std::string to_lossy(std::string_view bytes) {
    // Valid text is copied in one go, so only text with an error is scanned a second time.
    if (is_valid(bytes)) return std::string(bytes);
    std::string out;
    // One bad byte can become a three-byte mark, so the result may outgrow this reserve; the
    // string then reallocates.
    out.reserve(bytes.size() + 8);
    append_lossy(out, bytes);
    return out;
}

std::string path_to_display(const std::filesystem::path& path) {
    return to_lossy(path.native());
}

std::size_t floor_char_boundary(std::string_view text, std::size_t index) {
    // Besides clamping, this keeps text[index] below in range. In the two-byte "é", index 1 steps
    // back to 0 and index 2 returns 2.
    if (index >= text.size()) return text.size();
    while (index > 0 && (static_cast<std::uint8_t>(text[index]) & 0xC0) == 0x80) --index;
    return index;
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (const char byte : text) count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    return count;
}

// With "aéb" and a limit of 2, the starts at bytes 0 and 1 are counted, and the one at byte 3 ends
// the prefix, giving three bytes.
std::string_view char_prefix(std::string_view text, std::size_t limit) {
    std::size_t seen = 0;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        if ((static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) continue;
        // The old count is compared, so the cut falls before the character numbered `limit` from
        // zero; a limit of 0 stops at the first start.
        if (seen++ == limit) return text.substr(0, pos);
    }
    return text;
}

std::string_view truncate(std::string_view text, std::size_t max_bytes) {
    return text.substr(0, floor_char_boundary(text, max_bytes));
}

std::string to_lower(std::string_view text) {
    std::string lower;
    to_lower(text, lower);
    return lower;
}

// `text` must not view `lower`, whose contents are cleared before the text is read.
void to_lower(std::string_view text, std::string& lower) {
    lower.clear();
    lower.reserve(text.size());
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    for (utf8proc_ssize_t pos = 0; pos < size;) {
        const auto byte = static_cast<unsigned char>(text[static_cast<std::size_t>(pos)]);
        // ASCII skips the decoder, and its upper-case letters lie 32 below the lower-case ones.
        if (byte < 0x80) {
            lower.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte));
            ++pos;
            continue;
        }
        utf8proc_int32_t code_point = 0;
        const utf8proc_ssize_t length = utf8proc_iterate(bytes + pos, size - pos, &code_point);
        // A byte that does not decode is copied alone, and decoding resumes at the next byte.
        if (length <= 0) {
            lower.push_back(static_cast<char>(byte));
            ++pos;
            continue;
        }
        pos += length;
        const LowerCase mapped = to_lower(static_cast<char32_t>(code_point));
        const char32_t parts[] = {mapped.first, mapped.second};
        // A zero `second` means a single code point; U+0000 itself took the ASCII branch above.
        for (std::size_t i = 0; i < (mapped.second != 0 ? 2u : 1u); ++i) {
            utf8proc_uint8_t encoded[4];
            const utf8proc_ssize_t written =
                utf8proc_encode_char(static_cast<utf8proc_int32_t>(parts[i]), encoded);
            lower.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(written));
        }
    }
}

// Sees one code point without its neighbours, so no mapping can depend on the position in a word.
LowerCase to_lower(char32_t code_point) {
    if (code_point < 0x80) {
        return {code_point >= 'A' && code_point <= 'Z' ? code_point + 32 : code_point, 0};
    }
    // The one unconditional mapping to two characters, which utf8proc's
    // single-character mapping reduces to a plain "i".
    if (code_point == 0x130) return {U'i', char32_t{0x307}};
    return {static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(code_point))), 0};
}

}  // namespace app_lib::utf8

namespace app_lib::utf8 {

// U+200B, the zero width space, lies just outside the 0x2000 to 0x200A range and does not count.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

namespace {

// The code point that ends just before `end`, with its length; none when the
// bytes there are not one valid character.
std::size_t white_space_before(std::string_view text, std::size_t end) {
    // Tries ever longer slices, as the start is unknown from the end. U+3000 is E3 80 80: lengths
    // 1 and 2 begin on a continuation byte and fail, length 3 decodes.
    for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
        utf8proc_int32_t c = 0;
        auto read =
            utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()) + end - len,
                             static_cast<utf8proc_ssize_t>(len), &c);
        // The character must fill the whole slice: "a" followed by a stray 80 decodes as one byte
        // of two, which is no match.
        if (read == static_cast<utf8proc_ssize_t>(len))
            return is_white_space(static_cast<char32_t>(c)) ? len : 0;
    }
    return 0;
}

}  // namespace

std::string_view trim_whitespace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        utf8proc_int32_t c = 0;
        auto read = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()) + begin,
                                     static_cast<utf8proc_ssize_t>(text.size() - begin), &c);
        // An invalid byte ends the trimming and stays in the text.
        if (read <= 0 || !is_white_space(static_cast<char32_t>(c))) break;
        begin += static_cast<std::size_t>(read);
    }
    std::size_t end = text.size();
    // Text of white space alone has begin at the end already, so this loop is skipped and the
    // result is empty.
    while (end > begin) {
        std::size_t len = white_space_before(text, end);
        if (len == 0) break;
        end -= len;
    }
    return text.substr(begin, end - begin);
}

}  // namespace app_lib::utf8

namespace app_lib::utf8 {
namespace {

// Unused places in `to` are zero, which ends the output loop in upper_first.
struct UpperCase {
    char32_t from;
    char32_t to[3];
};

// The mappings to more than one character; utf8proc's simple mapping covers the rest.
constexpr UpperCase kMultiCharUpper[] = {
#include "lib/upper_case_table.inc"
};

}  // namespace

std::string upper_first(std::string_view text) {
    utf8proc_int32_t first = 0;
    const utf8proc_ssize_t read =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                         static_cast<utf8proc_ssize_t>(text.size()), &first);
    if (read <= 0) return std::string(text);
    char32_t upper[3] = {static_cast<char32_t>(utf8proc_toupper(first)), 0, 0};
    // The binary search needs the table sorted by `from` in ascending order; an entry out of place
    // could be missed.
    const auto* multi = std::lower_bound(
        std::begin(kMultiCharUpper), std::end(kMultiCharUpper), static_cast<char32_t>(first),
        [](const UpperCase& entry, char32_t c) { return entry.from < c; });
    if (multi != std::end(kMultiCharUpper) && multi->from == static_cast<char32_t>(first)) {
        // All three places are overwritten, so nothing of the simple mapping remains: "ß" gives S,
        // S, 0.
        std::copy(std::begin(multi->to), std::end(multi->to), upper);
    }
    std::string out;
    out.reserve(text.size() + 8);
    for (char32_t c : upper) {
        if (c == 0) break;
        utf8proc_uint8_t encoded[4];
        const utf8proc_ssize_t written =
            utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), encoded);
        out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(written));
    }
    out.append(text.substr(static_cast<std::size_t>(read)));
    return out;
}

}  // namespace app_lib::utf8
