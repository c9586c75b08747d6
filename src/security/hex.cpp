// Hexadecimal text of byte strings.
#include "security/hex.h"

#include <optional>

namespace app_lib::security {
namespace {

// Letters continue after the ten digits: 'c' gives 'c' - 'a' + 10 = 12, and 'C' gives the same.
std::optional<std::uint8_t> digit_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        // For 0xAF the high half indexes digit 10, 'a', and the low half digit 15, 'f'.
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

Result<std::vector<std::uint8_t>> decode_hex(std::string_view text) {
    // An even length keeps text[i + 1] in range in the loop; empty text passes and gives no bytes.
    if (text.size() % 2 != 0) return fail("Odd number of digits");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        auto high = digit_value(text[i]);
        // This tests whether there is a value, so the digit '0' passes although its value is 0.
        if (!high) return fail("Invalid character '{}' at position {}", text[i], i);
        auto low = digit_value(text[i + 1]);
        if (!low) return fail("Invalid character '{}' at position {}", text[i + 1], i + 1);
        // "7f" gives 7 << 4 | 15 = 112 + 15 = 127.
        bytes.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
    }
    return bytes;
}

}  // namespace app_lib::security
