/*
 * Works byte by byte, so each byte of a multi-byte UTF-8 character gets its own escape: "ä"
 * becomes "%C3%A4".
 */
#include "lib/percent_encoding.h"

namespace app_lib::percent {

std::string encode(std::string_view text, std::string_view keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The byte is unsigned because a negative char would make `c >> 4` a negative index into kHex.
    for (const unsigned char c : text) {
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved || keep.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace app_lib::percent
