// The 32-byte index key: the raw database key and the AES-256-GCM key of the
// vector files.
#pragma once

#include <array>
#include <cstdint>

namespace app_lib::security {

using IndexKey = std::array<std::uint8_t, 32>;

}  // namespace app_lib::security
