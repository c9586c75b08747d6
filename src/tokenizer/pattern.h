// What a split or a replace looks for in a text: an Oniguruma regex, a literal string or a
// character class, each reporting the matched and unmatched spans in text order.
#pragma once
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"

namespace app_lib::tokenizer {

// A span of the searched text; consecutive spans cover the whole text.
struct MatchSpan {
    size_t start;
    size_t end;
    bool is_match;
};

class Pattern {
public:
    using CharClass = bool (*)(char32_t);

    static Result<Pattern> regex(std::string_view source);
    static Pattern literal(std::string_view text);
    static Pattern char_class(CharClass test);

    // Fills `out` with the spans of `text`; an empty text gives one empty unmatched span.
    void find_matches(std::string_view text, std::vector<MatchSpan>& out) const;
    // The same pattern with matched and unmatched spans swapped.
    Pattern inverted() const;

private:
    struct Regex;
    std::shared_ptr<const Regex> regex_;
    std::string literal_;
    CharClass char_class_ = nullptr;
    bool invert_ = false;

    void find_regex(std::string_view text, std::vector<MatchSpan>& out) const;
    void find_literal(std::string_view text, std::vector<MatchSpan>& out) const;
    void find_char_class(std::string_view text, std::vector<MatchSpan>& out) const;
};

// The pattern of a tokenizer.json component: {"String": text} or {"Regex": source} in `pattern`.
Result<Pattern> parse_pattern(const nlohmann::json& spec, std::string_view where);

}  // namespace app_lib::tokenizer
