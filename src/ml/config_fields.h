// Fields of a model's config.json, read with their type checked.
#pragma once

#include <cstddef>

#include "lib/error.h"
#include "lib/json.h"

namespace app_lib::ml {

// A non-negative integer field; a missing or null field fails only when
// `required`, and leaves `value` as it was otherwise.
Status read_config_size(const json::Json& object, const char* key, bool required,
                        std::size_t& value);

}  // namespace app_lib::ml
