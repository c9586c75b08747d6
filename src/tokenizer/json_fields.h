// Reading typed fields of tokenizer.json objects with errors that name the component and field.
// Whole numbers are taken only when they are integers within the range of the target type:
// a negative count or a float id is refused instead of being converted.
#pragma once
#include <nlohmann/json.hpp>

#include <concepts>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"

namespace app_lib::tokenizer::json_fields {

using nlohmann::json;

// A JSON integer that fits in T.
template <std::integral T>
std::optional<T> whole_number(const json& value) {
    if (value.is_number_unsigned()) {
        auto number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
        return static_cast<T>(number);
    }
    if (value.is_number_integer()) {
        auto number = value.get<int64_t>();
        if (number < 0 && !std::is_signed_v<T>) return std::nullopt;
        if (std::cmp_less(number, std::numeric_limits<T>::min()) ||
            std::cmp_greater(number, std::numeric_limits<T>::max())) {
            return std::nullopt;
        }
        return static_cast<T>(number);
    }
    return std::nullopt;
}

namespace detail {

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

// The value as a T, or nullopt when its type or range does not fit.
template <typename T>
std::optional<T> convert(const json& value) {
    if constexpr (std::same_as<T, bool>) {
        if (!value.is_boolean()) return std::nullopt;
        return value.get<bool>();
    } else if constexpr (std::integral<T>) {
        return whole_number<T>(value);
    } else if constexpr (IsVector<T>::value) {
        if (!value.is_array()) return std::nullopt;
        T items;
        items.reserve(value.size());
        for (const auto& item : value) {
            auto converted = convert<typename T::value_type>(item);
            if (!converted) return std::nullopt;
            items.push_back(std::move(*converted));
        }
        return items;
    } else {
        try {
            return value.get<T>();
        } catch (const json::exception&) {
            return std::nullopt;
        }
    }
}

template <typename T>
Result<T> converted_field(const json& value, std::string_view key, std::string_view where) {
    auto converted = convert<T>(value);
    if (!converted) return fail("{}: invalid value for field `{}`: {}", where, key, value.dump());
    return std::move(*converted);
}

}  // namespace detail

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
    return detail::converted_field<T>(*it, key, where);
}

// A field that may be absent or null.
template <typename T>
Result<std::optional<T>> nullable(const json& object, std::string_view key,
                                  std::string_view where) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<T>();
    auto value = detail::converted_field<T>(*it, key, where);
    if (!value) return std::unexpected(value.error());
    return std::optional<T>(std::move(*value));
}

template <typename T>
Result<T> required(const json& object, std::string_view key, std::string_view where) {
    auto value = require(object, key, where);
    if (!value) return std::unexpected(value.error());
    return detail::converted_field<T>(**value, key, where);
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
