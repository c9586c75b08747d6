// A piece of input text as the components rewrite it, keeping for every byte of the rewritten
// ("normalized") text the byte range of the original text it came from, so that tokens can
// report offsets into the caller's text whatever the normalizers and pre-tokenizers did.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "tokenizer/pattern.h"

namespace app_lib::tokenizer {

// Byte range of the original text.
struct Offsets {
    size_t start = 0;
    size_t end = 0;
    friend bool operator==(const Offsets&, const Offsets&) = default;
};

// One character of a rewrite: `change` is 0 when it replaces the next original character,
// 1 when it is inserted, and -n when it replaces the next character and removes n more.
struct CharChange {
    char32_t cp;
    int32_t change;
};

// How a split keeps the matched delimiters.
enum class SplitBehavior { removed, isolated, merged_with_previous, merged_with_next, contiguous };

class NormalizedString {
public:
    NormalizedString() = default;
    // `text` starts at byte `original_start` of the caller's text.
    NormalizedString(std::string_view text, size_t original_start);

    const std::string& get() const { return normalized_; }
    bool empty() const { return normalized_.empty(); }
    // Where this piece starts in the caller's text.
    size_t original_start() const { return original_start_; }
    // Original range of a normalized byte range.
    Offsets original_offsets(size_t start, size_t end) const;

    // Rewrites normalized bytes [start, end); `initial_removed` characters at the start of
    // that range are dropped before `dest` applies.
    void transform_range(size_t start, size_t end, std::span<const CharChange> dest,
                         size_t initial_removed);
    void transform(std::span<const CharChange> dest, size_t initial_removed) {
        transform_range(0, normalized_.size(), dest, initial_removed);
    }

    void prepend(std::string_view text);
    void replace(const Pattern& pattern, std::string_view content);
    void lowercase();
    void filter(bool (*keep)(char32_t));
    void strip(bool left, bool right);
    enum class Form { nfc, nfd, nfkc, nfkd };
    void normalize_unicode(Form form);

    NormalizedString slice(size_t start, size_t end) const;
    // Appends the non-empty pieces of this string cut at the pattern's matches.
    void split(const Pattern& pattern, SplitBehavior behavior,
               std::vector<NormalizedString>& out) const;

private:
    std::string normalized_;
    // One entry per normalized byte: its original range (32 bits keep the table small).
    struct Alignment {
        uint32_t start;
        uint32_t end;
    };
    std::vector<Alignment> alignments_;
    size_t original_start_ = 0;
};

}  // namespace app_lib::tokenizer
