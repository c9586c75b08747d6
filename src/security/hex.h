// Hexadecimal text of byte strings: lower-case when written, either case when read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"

namespace app_lib::security {

// Two lower-case digits per byte, high half first.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Fails with "Odd number of digits" or "Invalid character 'c' at position n".
Result<std::vector<std::uint8_t>> decode_hex(std::string_view text);

}  // namespace app_lib::security
