// The command-line reading of the evaluation programs: words read left to
// right and compared whole; "-h" or "--help" asks for the usage at once; a
// value option takes the next word, whatever it looks like.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace app_lib::evaluation {

struct OptionSpec {
    std::string_view name;
    bool takes_value = false;
    // A value option in last place gets no value.
    std::function<void(std::optional<std::string_view> value)> apply;
};

enum class ScanOutcome { run, usage };

// What a parser answers for "-h" or "--help".
struct ShowUsage {};

// Calls each named option's `apply` and `other` for every other word; stops
// at "-h" or "--help" without reading further.
ScanOutcome scan_arguments(std::span<const std::string> args, std::span<const OptionSpec> options,
                           const std::function<void(std::string_view word)>& other);

// Digits only (one leading "+" allowed), without overflow.
std::optional<std::uint64_t> parse_count(std::string_view text);

}  // namespace app_lib::evaluation
