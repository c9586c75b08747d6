/*
 * Turns JSON values into typed fields and words every refusal as an Error. A RecordReader finds
 * each field by key or by position, passes it to the matching `read_value` overload and keeps the
 * first failure, which `finish` hands out. The `field` calls must follow the declared order,
 * because their count is the index into the array form. The number writers at the end go the other
 * way, from floats to JSON.
 */
#include "lib/record_json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace app_lib::record_json {
namespace {

// How a refused value is named in a message: `integer `-1``, `string "x"`, `map`.
std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", json::dump(value));
        case Json::value_t::string:
            return fmt::format("string {}", json::dump(value));
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

}  // namespace

Error missing_field(std::string_view field) {
    return Error(fmt::format("missing field `{}`", field));
}

Error invalid_type(const Json& found, std::string_view expected) {
    return Error(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

Error invalid_value(const Json& found, std::string_view expected) {
    return Error(fmt::format("invalid value: {}, expected {}", describe(found), expected));
}

Error invalid_length(std::size_t length, std::string_view expected) {
    return Error(fmt::format("invalid length {}, expected {}", length, expected));
}

Error invalid_argument(std::string_view command, std::string_view argument, const Error& reason) {
    return Error(
        fmt::format("invalid args `{}` for command `{}`: {}", argument, command, reason.message()));
}

Status read_value(const Json& value, std::string& out) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    out = value.get<std::string>();
    return {};
}

Status read_value(const Json& value, bool& out) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    out = value.get<bool>();
    return {};
}

Status read_value(const Json& value, std::int64_t& out) {
    // `is_number_integer()` is true for unsigned values too, so the unsigned case comes first.
    // 9223372036854775808 is one above the limit and is refused here, because the cast would turn
    // it negative.
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) {
            return std::unexpected(invalid_value(value, "i64"));
        }
        out = static_cast<std::int64_t>(value.get<std::uint64_t>());
        return {};
    }
    if (!value.is_number_integer()) return std::unexpected(invalid_type(value, "i64"));
    out = value.get<std::int64_t>();
    return {};
}

Status read_value(const Json& value, std::uint64_t& out) {
    if (value.is_number_unsigned()) {
        out = value.get<std::uint64_t>();
        return {};
    }
    // Unsigned values have returned above, so an integer that gets here is stored as signed, such
    // as -1: the right kind but out of range, hence "invalid value". A string or 1.5 is an
    // "invalid type".
    if (value.is_number_integer()) return std::unexpected(invalid_value(value, "u64"));
    return std::unexpected(invalid_type(value, "u64"));
}

Status read_value(const Json& value, float& out) {
    if (!value.is_number()) return std::unexpected(invalid_type(value, "f32"));
    // Unsigned is tested before integer, which would match it as well: 18446744073709551615
    // fetched as a signed number would come out as -1.
    if (value.is_number_unsigned()) {
        out = static_cast<float>(value.get<std::uint64_t>());
    } else if (value.is_number_integer()) {
        out = static_cast<float>(value.get<std::int64_t>());
    } else {
        out = static_cast<float>(value.get<double>());
    }
    return {};
}

// Keeps a reference to `value`, which must outlive the reader. A value of the wrong kind is stored
// as the error, so the `field` calls do nothing and `finish` reports it.
RecordReader::RecordReader(const Json& value, std::string_view record_name, std::size_t field_count)
    : value_(value), record_name_(record_name), field_count_(field_count) {
    if (!value.is_object() && !value.is_array()) {
        error_ = invalid_type(value, fmt::format("struct {}", record_name));
    }
}

// A null pointer means that the field is absent. A field present as JSON null gives a valid
// pointer and is judged by `read_value`.
const Json* RecordReader::find(std::string_view key, std::size_t index) const {
    if (value_.is_array()) return index < value_.size() ? &value_[index] : nullptr;
    auto found = value_.find(key);
    return found == value_.end() ? nullptr : &*found;
}

// An absent field that is accepted leaves the caller's variable as it was.
void RecordReader::on_missing(std::string_view key, Presence presence, bool optional) {
    if (presence == Presence::defaulted) return;
    if (value_.is_array()) {
        // For a record of two fields, `["user"]` fails at index 1 with "invalid length 1, expected
        // struct ChatTurn with 2 elements".
        error_ = invalid_length(
            value_.size(), fmt::format("struct {} with {} elements", record_name_, field_count_));
        return;
    }
    // Only noted, not yet an error: later fields are still read, and a wrong type among them is
    // reported before the missing key.
    if (!optional && !first_missing_) first_missing_ = std::string(key);
}

Status RecordReader::finish() const {
    if (error_) return std::unexpected(*error_);
    if (first_missing_) return std::unexpected(missing_field(*first_missing_));
    // Surplus array elements have no key to be skipped by, so three values for two fields are
    // refused.
    if (value_.is_array() && value_.size() > field_count_) {
        return std::unexpected(invalid_length(value_.size(), "fewer elements in array"));
    }
    return {};
}

// Widening 0.1f directly would write 0.10000000149011612; going through the text "0.1" gives the
// double that prints as 0.1.
OrderedJson f32_number(float value) {
    if (!std::isfinite(value)) return nullptr;
    // The double nearest to the float's shortest decimal text writes back as that text.
    char text[32];
    // `to_chars` writes no terminator, but `strtod` needs one; the shortest text of a float leaves
    // room for it in 32 bytes.
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    *end = '\0';
    return std::strtod(text, nullptr);
}

OrderedJson f64_number(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

}  // namespace app_lib::record_json
