// JSON text in and out of the core: a whole-text strict parser (duplicate keys,
// nesting past 128 and trailing characters refused) and a writer that never
// throws on non-UTF-8 text.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/error.h"

namespace app_lib::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

inline constexpr int kMaxDepth = 128;

Result<Json> parse_strict(std::string_view text);
Result<OrderedJson> parse_strict_ordered(std::string_view text);

// Compact text; invalid UTF-8 inside strings is replaced by U+FFFD.
std::string dump(const Json& value);
std::string dump(const OrderedJson& value);

}  // namespace app_lib::json
