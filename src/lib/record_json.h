// Reading and writing the JSON forms of shared records.
//
// Reading is strict: keys match exactly, unknown keys are skipped, a record may
// arrive as an object or as an array of its values in declared order, and every
// refusal is one of the reader's messages (missing field, invalid type, invalid
// value, invalid length). Writing keeps the declared field order and writes an
// absent value as null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/json.h"

namespace app_lib::record_json {

using json::Json;
using json::OrderedJson;

// The reader's messages.
Error missing_field(std::string_view field);
Error invalid_type(const Json& found, std::string_view expected);
Error invalid_value(const Json& found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
// The answer to a command whose argument failed to read.
Error invalid_argument(std::string_view command, std::string_view argument, const Error& reason);

// One value of a field: each refuses a JSON value of another kind.
Status read_value(const Json& value, std::string& out);
Status read_value(const Json& value, bool& out);
Status read_value(const Json& value, std::int64_t& out);
Status read_value(const Json& value, std::uint64_t& out);
Status read_value(const Json& value, float& out);  // any number, to the nearest float

template <typename T>
Status read_value(const Json& value, std::optional<T>& out) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    T inner{};
    if (auto read = read_value(value, inner); !read) return read;
    out = std::move(inner);
    return {};
}

template <typename T>
Status read_value(const Json& value, std::vector<T>& out) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<T> items(value.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (auto read = read_value(value[i], items[i]); !read) return read;
    }
    out = std::move(items);
    return {};
}

// Whether a field may be left out. A `required` optional field may still be
// missing from the object form (it reads as none), but not from the array form.
enum class Presence { required, defaulted };

// Reads the fields of one record, in declared order, from its object or array
// form. The first failure is kept and every later call does nothing:
//
//     RecordReader reader(value, "ChatTurn", 2);
//     reader.field("role", turn.role);
//     reader.field("content", turn.content);
//     if (auto done = reader.finish(); !done) ...
class RecordReader {
  public:
    RecordReader(const Json& value, std::string_view record_name, std::size_t field_count);

    template <typename T>
    void field(std::string_view key, T& out, Presence presence = Presence::required) {
        const std::size_t index = next_index_++;
        if (error_) return;
        const Json* value = find(key, index);
        if (value == nullptr) {
            on_missing(key, presence, is_optional<T>::value);
            return;
        }
        if (auto read = read_value(*value, out); !read) error_ = read.error();
    }

    // The first failure, or a missing field, or an array longer than the record.
    Status finish() const;

  private:
    template <typename T>
    struct is_optional : std::false_type {};
    template <typename T>
    struct is_optional<std::optional<T>> : std::true_type {};

    const Json* find(std::string_view key, std::size_t index) const;
    void on_missing(std::string_view key, Presence presence, bool optional);

    const Json& value_;
    std::string record_name_;
    std::size_t field_count_;
    std::size_t next_index_ = 0;
    std::optional<Error> error_;
    std::optional<std::string> first_missing_;
};

// Writing helpers for values that need more than nlohmann's defaults.
template <typename T>
OrderedJson optional_value(const std::optional<T>& value) {
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}
// The shortest decimal text that reads back as the same 32-bit float; null when not finite.
OrderedJson f32_number(float value);
// The shortest decimal text that reads back as the same 64-bit float; null when not finite.
OrderedJson f64_number(double value);

}  // namespace app_lib::record_json
