/*
 * Lowercases UTF-8 one code point at a time, handling ASCII by byte and sending the rest through
 * utf8proc. Malformed input is no error: its bytes come out unchanged.
 */
#include "lib/lowercase.h"

#include <utf8proc.h>

namespace app_lib {

std::string to_lowercase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    utf8proc_ssize_t pos = 0;
    while (pos < size) {
        const auto byte = static_cast<unsigned char>(text[static_cast<std::size_t>(pos)]);
        if (byte < 0x80) {  // the common case, without a decode
            out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
            ++pos;
            continue;
        }
        utf8proc_int32_t code_point = 0;
        const utf8proc_ssize_t length = utf8proc_iterate(bytes + pos, size - pos, &code_point);
        // A byte that starts no valid sequence is copied alone, and decoding resumes at the next
        // byte.
        if (length <= 0) {
            out += static_cast<char>(byte);
            ++pos;
            continue;
        }
        // utf8proc_tolower returns a single code point, so U+0130 is written by hand as i and the
        // combining dot U+0307.
        if (code_point == 0x130) {  // the one unconditional mapping to two characters
            out += "i\xCC\x87";
        } else {
            utf8proc_uint8_t encoded[4];
            const utf8proc_ssize_t written =
                utf8proc_encode_char(utf8proc_tolower(code_point), encoded);
            out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(written));
        }
        pos += length;
    }
    return out;
}

}  // namespace app_lib
