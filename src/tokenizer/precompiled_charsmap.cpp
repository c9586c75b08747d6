// Lookups in the SentencePiece char map (Darts-clone double-array layout).
#include "tokenizer/precompiled_charsmap.h"

#include <cstring>

#include "lib/utf8.h"

namespace app_lib::tokenizer {
namespace {

// Reads a packed trie and its replacement table from a byte blob, then finds the replacement for
// the start of a text. parse() checks the sizes and copies both parts; lookup() walks the trie one
// byte at a time, using the small bit readers here to take a unit apart. Indexes from the blob are
// checked during the walk, not at load.
bool has_leaf(uint32_t unit) {
    return ((unit >> 8) & 1u) == 1u;
}
uint32_t value(uint32_t unit) {
    return unit & ((1u << 31) - 1);
}
// Bit 31 is kept in the result, so a unit with that bit set can't equal a text byte and is not
// followed.
uint32_t label(uint32_t unit) {
    return unit & ((1u << 31) | 0xFFu);
}
// Bit 9 selects an extra shift of 8: for 0x600 the upper bits give 1 and the result is 256.
uint32_t offset(uint32_t unit) {
    return (unit >> 10) << ((unit & (1u << 9)) >> 6);
}

}  // namespace

Result<PrecompiledCharsmap> PrecompiledCharsmap::parse(std::string_view blob) {
    if (blob.empty()) return PrecompiledCharsmap();
    if (blob.size() < 4) return fail("precompiled charsmap is too short");
    uint32_t trie_bytes = static_cast<uint32_t>(static_cast<unsigned char>(blob[0])) |
                          static_cast<uint32_t>(static_cast<unsigned char>(blob[1])) << 8 |
                          static_cast<uint32_t>(static_cast<unsigned char>(blob[2])) << 16 |
                          static_cast<uint32_t>(static_cast<unsigned char>(blob[3])) << 24;
    // The size is compared with what is left after the header, as adding 4 to it could overflow 32
    // bits.
    if (trie_bytes % 4 != 0 || trie_bytes > blob.size() - 4) {
        return fail("precompiled charsmap has an invalid trie size");
    }
    PrecompiledCharsmap map;
    map.trie_.resize(trie_bytes / 4);
    for (size_t i = 0; i < map.trie_.size(); ++i) {
        const char* p = blob.data() + 4 + 4 * i;
        map.trie_[i] = static_cast<uint32_t>(static_cast<unsigned char>(p[0])) |
                       static_cast<uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
                       static_cast<uint32_t>(static_cast<unsigned char>(p[2])) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(p[3])) << 24;
    }
    map.replacements_ = std::string(blob.substr(4 + trie_bytes));
    return map;
}

std::optional<std::string_view> PrecompiledCharsmap::lookup(std::string_view text) const {
    if (trie_.empty()) return std::nullopt;
    uint32_t node = offset(trie_[0]);
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c == 0) break;
        // XOR with the byte gives the child's slot, whose label must match; XOR with that unit's
        // offset gives the base for the next byte, where a key's value also sits.
        node ^= c;
        if (node >= trie_.size()) return std::nullopt;
        uint32_t unit = trie_[node];
        if (label(unit) != c) return std::nullopt;
        node ^= offset(unit);
        if (node >= trie_.size()) return std::nullopt;
        if (has_leaf(unit)) {
            uint32_t index = value(trie_[node]);
            if (index >= replacements_.size()) return std::nullopt;
            const char* start = replacements_.data() + index;
            // The length is capped at the end of the table in case the last text has no NUL.
            std::string_view replacement(start, strnlen(start, replacements_.size() - index));
            // A damaged map may point into the middle of a character or cut one short.
            if (!utf8::is_valid(replacement)) return std::nullopt;
            return replacement;
        }
    }
    return std::nullopt;
}

}  // namespace app_lib::tokenizer
