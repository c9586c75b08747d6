// Standard base64 decoding for binary fields of tokenizer.json (the precompiled char map).
#pragma once
#include <string>
#include <string_view>

#include "lib/error.h"

namespace app_lib::tokenizer {

Result<std::string> base64_decode(std::string_view text);

}  // namespace app_lib::tokenizer
