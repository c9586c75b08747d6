/*
 * Runs the nlohmann parser with a callback that checks depth and repeated keys while the text is
 * read. The first breach is kept in a string shared by the callback and the code around it, and it
 * decides the result once the parser returns or throws. Both strict parsers use this template and
 * differ only in whether key order is kept.
 */
#include "lib/json.h"

#include <set>
#include <vector>

#include <fmt/format.h>

namespace app_lib::json {
namespace {

// Tracks the keys of every open object so that a repeated key is refused
// instead of silently keeping the last value.
template <typename J>
Result<J> parse_with_checks(std::string_view text) {
    // One key set per open object, innermost last: in {"a":{"a":1}} the two keys land in different
    // sets, so neither is a duplicate.
    std::vector<std::set<std::string>> open_objects;
    std::string violation;
    auto callback = [&](int depth, typename J::parse_event_t event, J& parsed) {
        if (!violation.empty()) return false;
        using Event = typename J::parse_event_t;
        if (depth > kMaxDepth) {
            violation = fmt::format("nesting deeper than {} levels", kMaxDepth);
            return false;
        }
        switch (event) {
            case Event::object_start:
                open_objects.emplace_back();
                break;
            case Event::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case Event::key:
                if (!open_objects.empty() &&
                    !open_objects.back().insert(parsed.template get<std::string>()).second) {
                    violation =
                        fmt::format("duplicate field `{}`", parsed.template get<std::string>());
                    return false;
                }
                break;
            default:
                break;
        }
        return true;
    };
    try {
        J result = J::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true);
        // A callback that returns false only discards values and raises nothing, so the breach has
        // to be looked up here.
        if (!violation.empty()) return fail(violation);
        return result;
    } catch (const nlohmann::json::exception& e) {
        // A breach found before the syntax error is the one reported.
        if (!violation.empty()) return fail(violation);
        return fail(e.what());
    }
}

}  // namespace

Result<Json> parse_strict(std::string_view text) {
    return parse_with_checks<Json>(text);
}

Result<OrderedJson> parse_strict_ordered(std::string_view text) {
    return parse_with_checks<OrderedJson>(text);
}

std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace app_lib::json
