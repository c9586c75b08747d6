// json_extract and json_remove over nlohmann-json (ordered, so that json_remove
// keeps the document's key order as SQLite does).
#include "db/json_functions.h"

#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace app_lib::db {
namespace {

using Json = nlohmann::ordered_json;
using PathStep = std::variant<std::string, std::size_t>;

// A string step names an object key and a number an array index. No steps and no error means the
// path was "$", the whole document. After an error the steps read so far may still be there, so
// the error must be checked first.
struct ParsedPath {
    std::vector<PathStep> steps;
    std::string error;  // set when the path is malformed
};

std::string path_error(std::string_view rest) {
    return fmt::format("JSON path error near '{}'", rest);
}

// Cuts the path into steps from left to right, with `at` on the first character not yet read. For
// example, $.a[2]."b.c" gives the key a, the index 2 and the key b.c. The error text quotes the
// path from the step that could not be read.
ParsedPath parse_path(std::string_view path) {
    ParsedPath parsed;
    if (!path.starts_with('$')) {
        parsed.error = path_error(path);
        return parsed;
    }
    std::size_t at = 1;
    while (at < path.size()) {
        std::string_view rest = path.substr(at);
        // Must be tested before the plain key, since both begin with a dot; read as a plain key, a
        // quoted name such as "b.c" would be split at its inner dot.
        if (rest.starts_with(".\"")) {
            std::size_t close = rest.find('"', 2);
            if (close == std::string_view::npos) {
                parsed.error = path_error(rest);
                return parsed;
            }
            parsed.steps.emplace_back(std::string(rest.substr(2, close - 2)));
            // `close` counts from the start of `rest`, so one more steps past the closing quote:
            // for ."b.c" it is 5, and `at` moves on by 6.
            at += close + 1;
        } else if (rest.starts_with('.')) {
            std::size_t end = rest.find_first_of(".[", 1);
            if (end == std::string_view::npos) end = rest.size();
            // The next separator follows the dot at once, or the path ends there, as in "$." or
            // "$..a": the key would be empty.
            if (end == 1) {
                parsed.error = path_error(rest);
                return parsed;
            }
            parsed.steps.emplace_back(std::string(rest.substr(1, end - 1)));
            at += end;
        } else if (rest.size() > 1 && rest[0] == '[' &&
                   std::isdigit(static_cast<unsigned char>(rest[1]))) {
            // Gathers the decimal digits, so [12] becomes 1 and then 12. `digit` ends on the
            // character after the number, which has to be the closing bracket.
            std::size_t index = 0;
            std::size_t digit = 1;
            for (; digit < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digit]));
                 ++digit) {
                index = index * 10 + static_cast<std::size_t>(rest[digit] - '0');
            }
            if (digit >= rest.size() || rest[digit] != ']') {
                parsed.error = path_error(rest);
                return parsed;
            }
            parsed.steps.emplace_back(index);
            at += digit + 1;
        } else {
            // Whatever is neither a key nor a bracket followed by a digit ends here, such as a
            // lone "[" or text right after "$".
            parsed.error = path_error(rest);
            return parsed;
        }
    }
    return parsed;
}

// The child of `node` named by `step`, or null when there is none.
Json* child(Json& node, const PathStep& step) {
    if (const auto* key = std::get_if<std::string>(&step)) {
        if (!node.is_object()) return nullptr;
        auto found = node.find(*key);
        return found == node.end() ? nullptr : &*found;
    }
    std::size_t index = std::get<std::size_t>(step);
    // The bounds must be checked first: on a non-const array, operator[] past the end would fill
    // it with nulls and so change the document.
    if (!node.is_array() || index >= node.size()) return nullptr;
    return &node[index];
}

// No steps gives the root itself. The pointer leads into the document, so an erase may invalidate
// it; json_remove looks its parent up anew for each path.
Json* lookup(Json& root, std::span<const PathStep> steps) {
    Json* node = &root;
    for (const auto& step : steps) {
        node = child(*node, step);
        if (!node) return nullptr;
    }
    return node;
}

// Reads argument 0 as a JSON document; false when the document is NULL or an
// error was already set on the context.
bool read_document(sqlite3_context* context, sqlite3_value* value, Json& document) {
    // With no result set, SQLite answers NULL, which is the wanted answer for a NULL document.
    if (sqlite3_value_type(value) == SQLITE_NULL) return false;
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    // The text is fetched before the length, because fetching it may convert the value to UTF-8
    // and change its byte count.
    std::string_view view(text ? text : "", static_cast<std::size_t>(sqlite3_value_bytes(value)));
    // The last argument turns exceptions off, so bad input comes back as a discarded value and
    // nothing is thrown through SQLite's C code.
    document = Json::parse(view, nullptr, false);
    if (document.is_discarded()) {
        sqlite3_result_error(context, "malformed JSON", -1);
        return false;
    }
    return true;
}

void result_text(sqlite3_context* context, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns; callers pass
    // temporaries such as the result of dump().
    sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// A JSON value as SQLite returns it: scalars as SQL values, containers as JSON text.
void result_value(sqlite3_context* context, const Json& node) {
    switch (node.type()) {
        case Json::value_t::null:
            sqlite3_result_null(context);
            return;
        case Json::value_t::boolean:
            sqlite3_result_int(context, node.get<bool>() ? 1 : 0);
            return;
        case Json::value_t::number_integer:
            sqlite3_result_int64(context, node.get<std::int64_t>());
            return;
        // The parser stores integers without a minus sign as unsigned, so a plain 5 comes this way
        // too. SQLite integers are signed 64-bit: 9223372036854775807 still fits, and anything
        // above it is returned as a floating-point number.
        case Json::value_t::number_unsigned: {
            auto value = node.get<std::uint64_t>();
            if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                sqlite3_result_int64(context, static_cast<std::int64_t>(value));
            } else {
                sqlite3_result_double(context, static_cast<double>(value));
            }
            return;
        }
        case Json::value_t::number_float:
            sqlite3_result_double(context, node.get<double>());
            return;
        case Json::value_t::string:
            result_text(context, node.get_ref<const std::string&>());
            return;
        default:
            result_text(context, node.dump());
            return;
    }
}

// Has three outcomes: nothing for a NULL path, a path with its error already reported to SQLite,
// or a usable path. On an error the caller has only to return, without setting another result.
std::optional<ParsedPath> read_path(sqlite3_context* context, sqlite3_value* value) {
    if (sqlite3_value_type(value) == SQLITE_NULL) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    ParsedPath parsed = parse_path(text ? text : "");
    if (!parsed.error.empty()) sqlite3_result_error(context, parsed.error.c_str(), -1);
    return parsed;
}

void json_extract(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (argc < 2) return;
    Json document;
    if (!read_document(context, argv[0], document)) return;
    // With several paths SQLite answers a JSON array of the results.
    Json several = Json::array();
    for (int i = 1; i < argc; ++i) {
        auto path = read_path(context, argv[i]);
        if (path && !path->error.empty()) return;
        Json* node = path ? lookup(document, path->steps) : nullptr;
        // With a single path the value is returned as an SQL value. A path that finds nothing sets
        // no result and so gives NULL, the same as a JSON null.
        if (argc == 2) {
            if (node) result_value(context, *node);
            return;
        }
        // A missing value keeps its place as null, so results line up with the paths: {"a":1} with
        // $.a and $.b gives [1,null].
        several.push_back(node ? *node : Json());
    }
    result_text(context, several.dump());
}

// Paths are applied in turn, each to what the earlier ones left: removing $[0] twice from [0,1,2]
// leaves [2], because the second removal sees [1,2].
void json_remove(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (argc < 1) return;
    Json document;
    if (!read_document(context, argv[0], document)) return;
    for (int i = 1; i < argc; ++i) {
        auto path = read_path(context, argv[i]);
        if (!path) continue;
        if (!path->error.empty()) return;
        if (path->steps.empty()) return;  // removing the whole document gives NULL
        std::span<const PathStep> steps(path->steps);
        // Erasing is done on the container, so the lookup stops one step short. The steps are not
        // empty here, so the subtraction cannot wrap around.
        Json* parent = lookup(document, steps.first(steps.size() - 1));
        // Finding the child also proves that the parent is an object for a key, or an array with
        // the index in range, so the erase below fits its type.
        if (!parent || !child(*parent, steps.back())) continue;
        if (const auto* key = std::get_if<std::string>(&steps.back())) {
            parent->erase(*key);
        } else {
            parent->erase(std::get<std::size_t>(steps.back()));
        }
    }
    result_text(context, document.dump());
}

}  // namespace

// SQLite keeps functions per connection, so this has to run on each connection whose queries need
// these versions. If the second registration fails, the first stays in place.
Status register_json_functions(sqlite3* db) {
    struct Function {
        const char* name;
        void (*call)(sqlite3_context*, int, sqlite3_value**);
    };
    for (const Function& function :
         {Function{"json_extract", json_extract}, Function{"json_remove", json_remove}}) {
        // The -1 accepts any number of arguments, which is why both functions check argc
        // themselves. SQLITE_DETERMINISTIC promises the same answer for the same input, which
        // SQLite requires of functions used in indexes.
        if (sqlite3_create_function_v2(db, function.name, -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                       nullptr, function.call, nullptr, nullptr,
                                       nullptr) != SQLITE_OK) {
            return fail(sqlite3_errmsg(db));
        }
    }
    return {};
}

}  // namespace app_lib::db
