// Full Unicode lower-casing of UTF-8 text, as file names and extensions are
// compared: "Ä.PDF" and "ä.pdf" are the same name to the indexer.
#pragma once

#include <string>
#include <string_view>

namespace app_lib {

// Each character mapped to its full lower-case form (U+0130 becomes "i" and
// U+0307); bytes that are not valid UTF-8 are kept as they are.
std::string to_lowercase(std::string_view text);

}  // namespace app_lib
