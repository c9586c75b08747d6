// Tables of the byte-level alphabet (printable Latin-1 bytes map to themselves, the others to
// code points from U+0100 on).
#include "tokenizer/byte_level.h"

#include "tokenizer/unicode.h"

namespace app_lib::tokenizer::byte_level {
namespace {

struct Tables {
    std::array<char32_t, 256> code_points{};
    std::array<std::string, 256> chars;
    std::array<int, 324> bytes{};

    Tables() {
        bytes.fill(-1);
        char32_t next = 256;
        for (int b = 0; b < 256; ++b) {
            bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE);
            code_points[b] = printable ? static_cast<char32_t>(b) : next++;
            unicode::append(chars[b], code_points[b]);
            bytes[code_points[b]] = b;
        }
    }
};

const Tables& tables() {
    static const Tables instance;
    return instance;
}

}  // namespace

const std::array<std::string, 256>& byte_chars() { return tables().chars; }
const std::array<char32_t, 256>& byte_code_points() { return tables().code_points; }

int char_byte(char32_t cp) {
    return cp < tables().bytes.size() ? tables().bytes[cp] : -1;
}

}  // namespace app_lib::tokenizer::byte_level
