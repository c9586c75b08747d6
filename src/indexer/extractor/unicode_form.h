// Which Unicode form a text file's bytes are in when it is not UTF-8 without a
// mark: a byte-order mark says so, and UTF-16 or UTF-32 written without one
// is recognised by its zero bytes, which no other text holds. For the plain
// text and web page readers.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace app_lib::indexer::extractor {

struct UnicodeForm {
    std::string_view encoding;  // "UTF-8", "UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE"
    std::size_t mark_bytes;     // the byte-order mark's length, 0 without one
};

// The form that a byte-order mark names, else UTF-16 or UTF-32 when the
// bytes hold zero bytes and read as text in that form; nothing for any other
// bytes (UTF-8, a legacy code page, binary data).
std::optional<UnicodeForm> unicode_form(std::string_view bytes);

}  // namespace app_lib::indexer::extractor
