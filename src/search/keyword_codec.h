// The byte coding of the keyword index's term lists and postings, for the
// index itself, its builder and its file. A posting is a gap to the previous
// document (the first counted from -1) and a count: one variable-length
// integer of gap * 2, plus 1 when a second one holding the count follows (a
// count of 1, the common case, costs nothing). A document's term entry codes
// its gap * 4, plus 2 when the term stands in the text as a whole run of word
// characters at least once (not only as a part of one), plus 1 for a count. A term's postings are
// cut into blocks of kPostingBlock entries; a term with more than one block begins with a skip
// table of one (last document, end offset) pair of 32-bit words per block, offsets counted from the
// end of the table, and each block's first gap is counted from the last document of the block
// before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace app_lib::search::codec {

inline constexpr std::size_t kPostingBlock = 128;
inline constexpr std::size_t kSkipEntryBytes = 8;

inline std::size_t posting_blocks(std::uint64_t postings) {
    return static_cast<std::size_t>((postings + kPostingBlock - 1) / kPostingBlock);
}

inline std::size_t skip_table_bytes(std::uint64_t postings) {
    const std::size_t blocks = posting_blocks(postings);
    return blocks > 1 ? blocks * kSkipEntryBytes : 0;
}

inline std::uint8_t* put_varint(std::uint8_t* out, std::uint64_t value) {
    while (value >= 0x80) {
        *out++ = static_cast<std::uint8_t>(value | 0x80);
        value >>= 7;
    }
    *out++ = static_cast<std::uint8_t>(value);
    return out;
}

inline std::uint64_t get_varint(const std::uint8_t*& in) {
    std::uint64_t value = *in & 0x7F;
    for (unsigned shift = 7; *in++ & 0x80; shift += 7) value |= std::uint64_t{*in & 0x7Fu} << shift;
    return value;
}

inline std::uint8_t* put_entry(std::uint8_t* out, std::uint64_t gap, std::uint32_t count) {
    out = put_varint(out, gap << 1 | (count != 1));
    return count != 1 ? put_varint(out, count) : out;
}

// Reads one entry: the value after `previous` (which it updates) and its count.
inline std::uint32_t get_entry(const std::uint8_t*& in, std::uint64_t& previous) {
    const std::uint64_t head = get_varint(in);
    previous += (head >> 1) + 1;
    return (head & 1) ? static_cast<std::uint32_t>(get_varint(in)) : 1;
}

inline std::uint8_t* put_term_entry(std::uint8_t* out, std::uint64_t gap, std::uint32_t count,
                                    bool whole_run) {
    out = put_varint(out, gap << 2 | std::uint64_t{whole_run} << 1 | (count != 1));
    return count != 1 ? put_varint(out, count) : out;
}

// Reads one term entry: the term after `previous` (which it updates), its
// count, and whether it stands as a whole run.
inline std::uint32_t get_term_entry(const std::uint8_t*& in, std::uint64_t& previous,
                                    bool& whole_run) {
    const std::uint64_t head = get_varint(in);
    previous += (head >> 2) + 1;
    whole_run = (head & 2) != 0;
    return (head & 1) ? static_cast<std::uint32_t>(get_varint(in)) : 1;
}

inline void put_u32(std::uint8_t* out, std::uint32_t value) {
    std::memcpy(out, &value, sizeof value);
}

inline std::uint32_t get_u32(const std::uint8_t* in) {
    std::uint32_t value;
    std::memcpy(&value, in, sizeof value);
    return value;
}

// The "previous value" before the first entry: gaps count from -1.
inline constexpr std::uint64_t kBeforeFirst = ~std::uint64_t{0};

}  // namespace app_lib::search::codec
