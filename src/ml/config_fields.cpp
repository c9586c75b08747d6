/*
 * Looks up one key of a parsed config object and copies it out as a size, treating null like a
 * missing key.
 */
#include "ml/config_fields.h"

namespace app_lib::ml {

Status read_config_size(const json::Json& object, const char* key, bool required,
                        std::size_t& value) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        if (required) return fail("config.json has no {}", key);
        return {};
    }
    // Returning here leaves the caller's value untouched.
    if (!found->is_number_unsigned())
        return fail("{} in config.json is not a non-negative integer", key);
    value = found->get<std::size_t>();
    return {};
}

}  // namespace app_lib::ml
