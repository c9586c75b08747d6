// Pattern matching for splits and replacements. Regexes run on Oniguruma (Ruby syntax, UTF-8),
// the engine the tokenizer.json format's patterns are written for.
#include "tokenizer/pattern.h"

#include <oniguruma.h>

#include <mutex>

#include "tokenizer/json_fields.h"
#include "tokenizer/unicode.h"

namespace app_lib::tokenizer {

// Owns the compiled regex. Copies of a Pattern share one of these through a shared_ptr, so the
// handle is freed once, when the last copy goes. The handle stays null until onig_new fills it,
// and onig_free accepts null.
struct Pattern::Regex {
    regex_t* handle = nullptr;
    ~Regex() { onig_free(handle); }
};

namespace {

// Several threads may build their first pattern at once; call_once lets one of them initialise the
// library while the others wait for it to finish.
void initialise_oniguruma() {
    static std::once_flag once;
    std::call_once(once, [] {
        OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
        onig_initialize(encodings, 1);
    });
}

// Returns this thread's scratch area for match positions, so concurrent searches do not overwrite
// each other and no region is allocated per search. The next search on the same thread overwrites
// it, so positions must be read before then.
OnigRegion* thread_region() {
    struct RegionHolder {
        OnigRegion* region = onig_region_new();
        ~RegionHolder() { onig_region_free(region, 1); }
    };
    thread_local RegionHolder holder;
    return holder.region;
}

// Appends a match preceded by the unmatched gap since `previous_end`.
void push_match(std::vector<MatchSpan>& out, size_t& previous_end, size_t start, size_t end) {
    // Adjacent matches leave no gap, and none is recorded. With previous_end 0, a match at 2 to 3
    // yields {0,2,false} and {2,3,true}.
    if (previous_end != start) out.push_back({previous_end, start, false});
    out.push_back({start, end, true});
    previous_end = end;
}

}  // namespace

Result<Pattern> Pattern::regex(std::string_view source) {
    initialise_oniguruma();
    auto regex = std::make_shared<Regex>();
    OnigErrorInfo info;
    auto* begin = reinterpret_cast<const OnigUChar*>(source.data());
    // The end pointer is passed explicitly because a string_view need not be null-terminated.
    int rc = onig_new(&regex->handle, begin, begin + source.size(), ONIG_OPTION_NONE,
                      ONIG_ENCODING_UTF8, ONIG_SYNTAX_RUBY, &info);
    if (rc != ONIG_NORMAL) {
        OnigUChar message[ONIG_MAX_ERROR_MESSAGE_LEN];
        onig_error_code_to_str(message, rc, &info);
        return fail("invalid regex '{}': {}", source, reinterpret_cast<const char*>(message));
    }
    Pattern pattern;
    pattern.regex_ = std::move(regex);
    return pattern;
}

Pattern Pattern::literal(std::string_view text) {
    Pattern pattern;
    pattern.literal_ = std::string(text);
    return pattern;
}

Pattern Pattern::char_class(CharClass test) {
    Pattern pattern;
    pattern.char_class_ = test;
    return pattern;
}

// The copy shares the compiled regex, so this is cheap. Inverting twice restores the original
// behaviour.
Pattern Pattern::inverted() const {
    Pattern copy = *this;
    copy.invert_ = !invert_;
    return copy;
}

void Pattern::find_matches(std::string_view text, std::vector<MatchSpan>& out) const {
    // Earlier content is discarded, so a caller can reuse one vector across texts.
    out.clear();
    if (text.empty()) {
        out.push_back({0, 0, invert_});
        return;
    }
    if (regex_) {
        find_regex(text, out);
    } else if (char_class_) {
        find_char_class(text, out);
    } else {
        find_literal(text, out);
    }
    if (invert_) {
        // Flips the flags alone; the borders stay as found. Two neighbouring matches become two
        // unmatched spans, not one merged span.
        for (auto& span : out) span.is_match = !span.is_match;
    }
}

void Pattern::find_regex(std::string_view text, std::vector<MatchSpan>& out) const {
    auto* begin = reinterpret_cast<const OnigUChar*>(text.data());
    auto* end = begin + text.size();
    OnigRegion* region = thread_region();
    // Each search moves only this start position and still passes the whole text, so lookbehinds
    // and anchors see what precedes it.
    size_t search_from = 0;
    size_t previous_end = 0;
    bool have_match = false;
    size_t last_match_end = 0;
    // Equality is allowed so that a pattern able to match nothing can also match at the very end.
    while (search_from <= text.size()) {
        int rc = onig_search(regex_->handle, begin, end, begin + search_from, end, region,
                             ONIG_OPTION_NONE);
        // A mismatch and a search error are both negative and both end the scan; whatever follows
        // the last match is then reported as unmatched.
        if (rc < 0) break;
        auto start = static_cast<size_t>(region->beg[0]);
        auto stop = static_cast<size_t>(region->end[0]);
        // An empty match right after the previous match is skipped, one character on.
        if (start == stop && have_match && last_match_end == stop) {
            if (search_from >= text.size()) break;
            // Moves a whole character to stay on a UTF-8 boundary. For `x*` on "ab", the empty
            // match at 0 is recorded, found again and skipped, and the search resumes at 1; the
            // result is empty matches at 0, 1 and 2 with "a" and "b" as gaps between them.
            search_from += unicode::char_len(static_cast<unsigned char>(text[search_from]));
            continue;
        }
        search_from = stop;
        have_match = true;
        last_match_end = stop;
        push_match(out, previous_end, start, stop);
    }
    if (previous_end != text.size()) out.push_back({previous_end, text.size(), false});
}

void Pattern::find_literal(std::string_view text, std::vector<MatchSpan>& out) const {
    size_t previous_end = 0;
    // An empty literal would be found at the same position forever, so it is treated as matching
    // nowhere.
    if (!literal_.empty()) {
        // Matches do not overlap: searching "aaa" for "aa" gives {0,2,true} and {2,3,false}.
        for (size_t at = text.find(literal_); at != std::string_view::npos;
             at = text.find(literal_, at + literal_.size())) {
            push_match(out, previous_end, at, at + literal_.size());
        }
    }
    if (previous_end != text.size()) out.push_back({previous_end, text.size(), false});
}

void Pattern::find_char_class(std::string_view text, std::vector<MatchSpan>& out) const {
    size_t previous_end = 0;
    for (size_t pos = 0; pos < text.size();) {
        char32_t cp;
        size_t len = unicode::decode(text, pos, cp);
        // Each matching character gets its own span, so two spaces in a row are two matches. Any
        // grouping is left to the caller.
        if (char_class_(cp)) push_match(out, previous_end, pos, pos + len);
        pos += len;
    }
    if (previous_end != text.size()) out.push_back({previous_end, text.size(), false});
}

Result<Pattern> parse_pattern(const nlohmann::json& spec, std::string_view where) {
    auto pattern = json_fields::require(spec, "pattern", where);
    if (!pattern) return std::unexpected(pattern.error());
    const auto& p = **pattern;
    // If both keys hold strings, "String" wins. A key of the wrong type is passed over and ends in
    // the error below unless the other key fits.
    if (p.is_object() && p.contains("String") && p["String"].is_string()) {
        return Pattern::literal(p["String"].get<std::string>());
    }
    if (p.is_object() && p.contains("Regex") && p["Regex"].is_string()) {
        return with_context(Pattern::regex(p["Regex"].get<std::string>()), where);
    }
    return fail("{}: invalid field `pattern`", where);
}

}  // namespace app_lib::tokenizer
