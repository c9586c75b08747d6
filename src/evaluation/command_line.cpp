/*
 * Splits command-line words into options and free words through a table of callbacks, and reads
 * counts strictly. The scanner stores nothing itself; what an option means is up to its callback.
 */
#include "evaluation/command_line.h"

#include <algorithm>
#include <charconv>

namespace app_lib::evaluation {

ScanOutcome scan_arguments(std::span<const std::string> args, std::span<const OptionSpec> options,
                           const std::function<void(std::string_view word)>& other) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "-h" || word == "--help") return ScanOutcome::usage;
        // Names must match in full, so a mistyped option falls through to `other` like a free
        // word.
        const auto option = std::ranges::find(options, std::string_view(word), &OptionSpec::name);
        if (option == options.end()) {
            other(word);
        } else if (!option->takes_value) {
            option->apply(std::nullopt);
        } else if (i + 1 < args.size()) {
            // The increment consumes the value, so in "--save --help" the second word is a file
            // name and does not ask for the usage.
            option->apply(args[++i]);
        } else {
            option->apply(std::nullopt);
        }
    }
    return ScanOutcome::run;
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    // Rejects "", "+", "++5" and "-1". The overflow check below catches 18446744073709551616, one
    // above the largest value.
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace app_lib::evaluation
