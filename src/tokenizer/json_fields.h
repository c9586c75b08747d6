// Reading typed fields of tokenizer.json objects with errors that name the component and field.
#pragma once
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace app_lib::tokenizer::json_fields {

using nlohmann::json;

inline Result<const json*> require(const json& object, std::string_view key,
                                   std::string_view where) {
    if (!object.is_object()) return fail("{}: expected an object", where);
    auto it = object.find(key);
    if (it == object.end()) return fail("{}: missing field `{}`", where, key);
    return &*it;
}

// The field's value, `fallback` when it is absent or null, an error when it has another type.
template <typename T>
Result<T> optional(const json& object, std::string_view key, T fallback, std::string_view where) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return fallback;
    try {
        return it->get<T>();
    } catch (const json::exception&) {
        return fail("{}: invalid type for field `{}`", where, key);
    }
}

// A field that may be absent or null.
template <typename T>
Result<std::optional<T>> nullable(const json& object, std::string_view key,
                                  std::string_view where) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<T>();
    try {
        return std::optional<T>(it->get<T>());
    } catch (const json::exception&) {
        return fail("{}: invalid type for field `{}`", where, key);
    }
}

template <typename T>
Result<T> required(const json& object, std::string_view key, std::string_view where) {
    auto value = require(object, key, where);
    if (!value) return std::unexpected(value.error());
    try {
        return (*value)->get<T>();
    } catch (const json::exception&) {
        return fail("{}: invalid type for field `{}`", where, key);
    }
}

// The first error among several field results, or success.
template <typename... Results>
Status first_error(const Results&... results) {
    Status status;
    ((status = status && !results ? Status(std::unexpected(results.error())) : status), ...);
    return status;
}

inline std::string type_of(const json& object) {
    auto it = object.find("type");
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace app_lib::tokenizer::json_fields
