// Standard base64 decoding: binary fields of tokenizer.json (the precompiled
// char map) and the lines of an update signature.
#pragma once
#include <string>
#include <string_view>

#include "lib/error.h"

namespace app_lib::base64 {

Result<std::string> decode(std::string_view text);

}  // namespace app_lib::base64
