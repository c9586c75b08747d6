// Alignment-keeping rewrites and splits of NormalizedString.
#include "tokenizer/normalized_string.h"

#include <utf8proc.h>

#include <algorithm>
#include <optional>

#include "lib/utf8.h"
#include "tokenizer/unicode.h"

namespace app_lib::tokenizer {
namespace {

// Rewrites and cuts text while remembering where each byte came from: `alignments_` holds one
// original range per byte of `normalized_`, so an edit has to keep both in step. replace builds
// the two buffers itself; the other rewrites list CharChange entries for transform or
// transform_range to apply, except that ASCII lowercasing edits in place. A change of 0 replaces
// the next old character, a positive one inserts, and -n replaces one and swallows n more. That
// list is one buffer per thread, cleared on each request, so a method must finish with it before
// another asks for it.
std::vector<CharChange>& scratch_changes() {
    thread_local std::vector<CharChange> changes;
    changes.clear();
    return changes;
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// Each byte gets the range of its whole character: a two-byte character at the start of a text
// with `original_start` 10 gives {10, 12} to both of its bytes.
NormalizedString::NormalizedString(std::string_view text, size_t original_start)
    : normalized_(text), original_start_(original_start) {
    alignments_.resize(text.size());
    for (size_t pos = 0; pos < text.size();) {
        size_t len = unicode::char_len(static_cast<unsigned char>(text[pos]));
        Alignment range{static_cast<uint32_t>(original_start + pos),
                        static_cast<uint32_t>(original_start + pos + len)};
        for (size_t i = 0; i < len; ++i) alignments_[pos + i] = range;
        pos += len;
    }
}

Offsets NormalizedString::original_offsets(size_t start, size_t end) const {
    // An empty or out-of-range span has no bytes to look up, so it becomes an empty range counted
    // from the original start.
    if (start >= end || end > alignments_.size()) {
        return {original_start_ + start, original_start_ + start};
    }
    // A span that begins or ends inside a character still reports the full range of that
    // character, because each of its bytes carries it.
    return {alignments_[start].start, alignments_[end - 1].end};
}

void NormalizedString::transform_range(size_t start, size_t end, std::span<const CharChange> dest,
                                       size_t initial_removed) {
    size_t cursor = start;
    // Steps over one old character and returns its length in bytes, or 0 at the end of the range,
    // so surplus removals do nothing.
    auto take_char = [&]() -> size_t {
        if (cursor >= end) return 0;
        size_t len = unicode::char_len(static_cast<unsigned char>(normalized_[cursor]));
        cursor += len;
        return len;
    };
    size_t offset = start;
    // Characters removed before the first kept one have no entry to be charged to, so they are
    // skipped here.
    for (size_t i = 0; i < initial_removed; ++i) offset += take_char();

    // The new bytes are collected apart from the old ones, because the loop still reads
    // `normalized_` and `alignments_` at their old positions.
    thread_local std::string text;
    thread_local std::vector<Alignment> alignments;
    text.clear();
    alignments.clear();
    for (const auto& [cp, change] : dest) {
        const auto at_start = static_cast<uint32_t>(original_start_);
        Alignment align;
        if (change > 0) {
            // An inserted character takes the range of the old byte just before it; at the very
            // start there is none, so it gets an empty range.
            align = offset == 0 ? Alignment{at_start, at_start}
                                : alignments_[std::min(offset, alignments_.size()) - 1];
        } else if (offset < alignments_.size()) {
            // A replacement takes the range of the first character it consumes, so this has to be
            // read before `offset` moves on.
            align = alignments_[offset];
        } else {
            align = alignments_.empty() ? Alignment{at_start, at_start}
                                        : Alignment{alignments_.back().end, alignments_.back().end};
        }
        if (change <= 0) offset += take_char();
        // With a change of -2, one character is consumed above and two more here, three in all for
        // one written.
        for (int32_t i = 0; i < -change; ++i) offset += take_char();
        size_t before = text.size();
        unicode::append(text, cp);
        // The new character may take more or fewer bytes than the old one; each byte written gets
        // its own copy of the range.
        alignments.insert(alignments.end(), text.size() - before, align);
    }
    // Text and alignments are swapped over the same old byte range, which keeps them equally long.
    // Old characters of the range that no change consumed go too.
    normalized_.replace(start, end - start, text);
    alignments_.erase(alignments_.begin() + static_cast<ptrdiff_t>(start),
                      alignments_.begin() + static_cast<ptrdiff_t>(end));
    alignments_.insert(alignments_.begin() + static_cast<ptrdiff_t>(start), alignments.begin(),
                       alignments.end());
}

// Replaces the first character by `text` plus that character. Putting "ab" before "cd" gives the
// changes a:0, b:1, c:1 over the byte of "c"; the result is "abcd", where a, b and c all have the
// range of "c" and "d" is untouched. An empty text stays empty, as it has no first character to
// align to.
void NormalizedString::prepend(std::string_view text) {
    if (normalized_.empty() || text.empty()) return;
    auto& changes = scratch_changes();
    bool first = true;
    for (size_t pos = 0; pos < text.size();) {
        char32_t cp;
        pos += unicode::decode(text, pos, cp);
        changes.push_back({cp, first ? 0 : 1});
        first = false;
    }
    char32_t next;
    size_t next_len = unicode::decode(normalized_, 0, next);
    // Written as an insertion because the first prepended character has already consumed the old
    // one.
    changes.push_back({next, 1});
    transform_range(0, next_len, changes, 0);
}

void NormalizedString::replace(const Pattern& pattern, std::string_view content) {
    thread_local std::vector<MatchSpan> spans;
    // The spans have to cover the whole text in order, matches and the gaps between them, because
    // the rebuild below copies nothing else.
    pattern.find_matches(normalized_, spans);
    if (std::none_of(spans.begin(), spans.end(), [](const MatchSpan& s) { return s.is_match; })) {
        return;
    }
    // One pass over the text: the replacement of a match takes the original range of the
    // match's last byte (of the byte before an empty match).
    std::string text;
    std::vector<Alignment> alignments;
    text.reserve(normalized_.size());
    alignments.reserve(alignments_.size());
    for (const auto& span : spans) {
        if (!span.is_match) {
            text.append(normalized_, span.start, span.end - span.start);
            alignments.insert(alignments.end(),
                              alignments_.begin() + static_cast<ptrdiff_t>(span.start),
                              alignments_.begin() + static_cast<ptrdiff_t>(span.end));
            continue;
        }
        const auto at_start = static_cast<uint32_t>(original_start_);
        // Replacing the space of "a b" by a three-byte character gives each of the three bytes the
        // range {1, 2}. Span positions refer to the old text, so the members are overwritten only
        // after the loop.
        Alignment align = span.end == 0 ? Alignment{at_start, at_start} : alignments_[span.end - 1];
        text.append(content);
        alignments.insert(alignments.end(), content.size(), align);
    }
    normalized_ = std::move(text);
    alignments_ = std::move(alignments);
}

void NormalizedString::lowercase() {
    if (is_ascii(normalized_)) {
        // Byte-for-byte: alignments are unchanged.
        for (auto& c : normalized_) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        }
        return;
    }
    auto& changes = scratch_changes();
    for (size_t pos = 0; pos < normalized_.size();) {
        char32_t cp;
        pos += unicode::decode(normalized_, pos, cp);
        const utf8::LowerCase lower = utf8::to_lower(cp);
        changes.push_back({lower.first, 0});
        // The second character of a lowercase form is an insertion, so it takes the range of the
        // character it came from and consumes nothing more.
        if (lower.second != 0) changes.push_back({lower.second, 1});
    }
    transform(changes, 0);
}

void NormalizedString::filter(bool (*keep)(char32_t)) {
    // Removed characters are charged to the kept character before them, or counted as removed
    // at the start when none precedes them.
    auto& changes = scratch_changes();
    size_t leading_removed = 0;
    bool any_removed = false;
    for (size_t pos = 0; pos < normalized_.size();) {
        char32_t cp;
        pos += unicode::decode(normalized_, pos, cp);
        if (keep(cp)) {
            changes.push_back({cp, 0});
        } else if (changes.empty()) {
            ++leading_removed;
            any_removed = true;
        } else {
            // Dropping each x of "xaxxb" gives one leading removal, then a:-2 and b:0: "a"
            // consumes itself and the two x after it.
            --changes.back().change;
            any_removed = true;
        }
    }
    // If everything was removed, the list is empty and only the leading count is passed on.
    if (any_removed) transform(changes, leading_removed);
}

void NormalizedString::strip(bool left, bool right) {
    size_t begin = 0;
    size_t end = normalized_.size();
    size_t leading = 0;
    // Leading whitespace is counted in characters, not bytes, because transform skips whole
    // characters.
    while (left && begin < end) {
        char32_t cp;
        size_t len = unicode::decode(normalized_, begin, cp);
        if (!unicode::is_whitespace(cp)) break;
        begin += len;
        ++leading;
    }
    size_t trailing = 0;
    // Stops at `begin`, so whitespace already counted as leading is not counted again in a text of
    // nothing else.
    while (right && end > begin) {
        // Continuation bytes have the form 10xxxxxx; stepping back over them finds the first byte
        // of the last character.
        size_t pos = end - 1;
        while (pos > begin && (static_cast<unsigned char>(normalized_[pos]) & 0xC0) == 0x80) --pos;
        char32_t cp;
        unicode::decode(normalized_, pos, cp);
        if (!unicode::is_whitespace(cp)) break;
        end = pos;
        ++trailing;
    }
    if (leading == 0 && trailing == 0) return;
    auto& changes = scratch_changes();
    for (size_t pos = begin; pos < end;) {
        char32_t cp;
        pos += unicode::decode(normalized_, pos, cp);
        changes.push_back({cp, 0});
    }
    // Trailing whitespace is charged to the last kept character: "  ab " gives a leading count of
    // 2, then a:0 and b:-1.
    if (!changes.empty()) changes.back().change = -static_cast<int32_t>(trailing);
    transform(changes, leading);
}

namespace {

// A character of the decomposed text: the change it makes to the original characters (see
// CharChange) and its combining class.
struct DecomposedChar {
    char32_t cp;
    int32_t change;
    int ccc;
};

int combining_class(char32_t cp) {
    return utf8proc_get_property(static_cast<utf8proc_int32_t>(cp))->combining_class;
}

// Each character's decomposition in place of it (the first character replaces it, the others
// are inserted), marks put in canonical order with the changes travelling along.
void decompose(std::string_view text, bool compatibility, std::vector<DecomposedChar>& out) {
    // UTF8PROC_COMPAT adds the compatibility mappings, such as a ligature into its letters, which
    // NFC and NFD leave alone.
    const auto options =
        static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | (compatibility ? UTF8PROC_COMPAT : 0));
    constexpr utf8proc_ssize_t kLongest = 32;  // the longest decomposition has 18 characters
    utf8proc_int32_t parts[kLongest];
    auto push = [&](char32_t cp, int32_t change) {
        // No character below U+0300 has a nonzero combining class, so the property lookup is
        // skipped for them.
        const int ccc = cp < 0x300 ? 0 : combining_class(cp);
        size_t at = out.size();
        out.push_back({cp, change, ccc});
        // Stable insertion among the marks before it.
        while (ccc != 0 && at > 0 && out[at - 1].ccc > ccc) {
            // Only a strictly higher class is passed, so marks of equal class keep their order,
            // and a class 0 character stops the walk. After "a", U+0301 (class 230) and then
            // U+0323 (class 220) end up as U+0323, U+0301.
            std::swap(out[at - 1], out[at]);
            --at;
        }
    };
    for (size_t pos = 0; pos < text.size();) {
        char32_t cp;
        pos += unicode::decode(text, pos, cp);
        utf8proc_ssize_t n = 0;
        // Nothing below U+00A0 decomposes, so those characters go straight to the copy below.
        if (cp >= 0xA0) {
            n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(cp), parts, kLongest, options,
                                        nullptr);
        }
        // utf8proc returns a negative code for a character it rejects and the needed length when
        // the buffer is too small; in both cases the character is kept as it is.
        if (n <= 0 || n > kLongest) {
            push(cp, 0);
            continue;
        }
        for (utf8proc_ssize_t i = 0; i < n; ++i) {
            push(static_cast<char32_t>(parts[i]), i == 0 ? 0 : 1);
        }
    }
}

// The primary composite of two characters, if any (Hangul syllables included).
std::optional<char32_t> compose_pair(char32_t first, char32_t second) {
    // No character below U+0300 composes with a preceding one.
    if (second < 0x300) return std::nullopt;
    utf8proc_int32_t pair[] = {static_cast<utf8proc_int32_t>(first),
                               static_cast<utf8proc_int32_t>(second)};
    // Normalizes the pair in place and returns its new length, so 1 means the two became one.
    // UTF8PROC_STABLE holds back the composites that Unicode excludes from composition.
    utf8proc_ssize_t n = utf8proc_normalize_utf32(
        pair, 2, static_cast<utf8proc_option_t>(UTF8PROC_COMPOSE | UTF8PROC_STABLE));
    if (n != 1) return std::nullopt;
    return static_cast<char32_t>(pair[0]);
}

// Unicode's canonical composition over decomposed text. A character that composes into an
// earlier one disappears: its change and its removal are charged to the composite, as the
// reference library does.
void recompose(const std::vector<DecomposedChar>& text, std::vector<CharChange>& out) {
    // The latest character of class 0, held back because following characters may still compose
    // into it.
    std::optional<CharChange> composee;
    thread_local std::vector<CharChange> blocked;  // marks after the composee that stay
    blocked.clear();
    int last_ccc = -1;  // of the last blocked mark, -1 while there is none
    auto emit_composee = [&] {
        // The composee goes out before the marks that stayed behind it, which keeps the order of
        // the text.
        out.push_back(*composee);
        out.insert(out.end(), blocked.begin(), blocked.end());
        blocked.clear();
        last_ccc = -1;
    };
    for (const auto& [cp, change, ccc] : text) {
        if (!composee) {
            // Marks before the first character of class 0 have nothing to compose into and go
            // straight out.
            if (ccc != 0) {
                out.push_back({cp, change});
            } else {
                composee = CharChange{cp, change};
            }
            continue;
        }
        // A mark that stayed blocks later ones of the same or a lower class: after one of class
        // 220, a mark of class 230 can still compose, but a second 220 cannot. While none has
        // stayed, even a class 0 character may compose, as Hangul needs.
        const bool blocked_from_composee = last_ccc >= 0 && last_ccc >= ccc;
        if (!blocked_from_composee) {
            if (auto composite = compose_pair(composee->cp, cp)) {
                // A precomposed "é" arrives as e:0 and accent:1, and 0 + 1 - 1 = 0 consumes one
                // old character. Typed as two characters it arrives as 0 and 0, and 0 + 0 - 1 = -1
                // consumes both.
                composee = CharChange{*composite, composee->change + change - 1};
                continue;
            }
        }
        if (ccc == 0) {
            emit_composee();
            composee = CharChange{cp, change};
        } else {
            blocked.push_back({cp, change});
            last_ccc = ccc;
        }
    }
    // The last composee is still held when the text ends; there is none if the text had only
    // marks.
    if (composee) emit_composee();
}

}  // namespace

void NormalizedString::normalize_unicode(Form form) {
    // ASCII text is the same in all four forms.
    if (is_ascii(normalized_)) return;
    const bool compatibility = form == Form::nfkc || form == Form::nfkd;
    thread_local std::vector<DecomposedChar> decomposed;
    decomposed.clear();
    decompose(normalized_, compatibility, decomposed);
    auto& changes = scratch_changes();
    // Both composed forms start from the decomposed, reordered text, so the compatibility choice
    // has already taken effect.
    if (form == Form::nfc || form == Form::nfkc) {
        recompose(decomposed, changes);
    } else {
        for (const auto& [cp, change, ccc] : decomposed) changes.push_back({cp, change});
    }
    transform(changes, 0);
}

// Copies the bytes with their alignments unshifted, so the piece still reports offsets in the
// original text. `start` and `end` are byte positions in the normalized text.
NormalizedString NormalizedString::slice(size_t start, size_t end) const {
    NormalizedString piece;
    piece.normalized_ = normalized_.substr(start, end - start);
    piece.alignments_.assign(alignments_.begin() + static_cast<ptrdiff_t>(start),
                             alignments_.begin() + static_cast<ptrdiff_t>(end));
    piece.original_start_ = start < end ? alignments_[start].start : original_start_;
    return piece;
}

void NormalizedString::split(const Pattern& pattern, SplitBehavior behavior,
                             std::vector<NormalizedString>& out) const {
    thread_local std::vector<MatchSpan> spans;
    pattern.find_matches(normalized_, spans);
    // (start, end, keep) after applying the behaviour.
    thread_local std::vector<MatchSpan> pieces;
    pieces.clear();
    switch (behavior) {
        // For "a--b" with each "-" a match: isolated gives a, -, -, b; removed gives a, b;
        // contiguous gives a, --, b; merged_with_previous gives a-, -, b; merged_with_next gives
        // a, -, -b.
        case SplitBehavior::isolated:
            for (auto s : spans) pieces.push_back({s.start, s.end, true});
            break;
        case SplitBehavior::removed:
            for (auto s : spans) pieces.push_back({s.start, s.end, !s.is_match});
            break;
        case SplitBehavior::contiguous: {
            bool previous_match = false;
            for (auto s : spans) {
                if (s.is_match == previous_match && !pieces.empty()) {
                    pieces.back().end = s.end;
                } else {
                    pieces.push_back({s.start, s.end, true});
                }
                previous_match = s.is_match;
            }
            break;
        }
        case SplitBehavior::merged_with_previous: {
            bool previous_match = false;
            for (auto s : spans) {
                // Only the first match of a run joins the piece before it; the next ones start
                // pieces of their own.
                if (s.is_match && !previous_match && !pieces.empty()) {
                    pieces.back().end = s.end;
                } else {
                    pieces.push_back({s.start, s.end, true});
                }
                previous_match = s.is_match;
            }
            break;
        }
        case SplitBehavior::merged_with_next: {
            bool previous_match = false;
            // Walking backwards makes the following piece the latest one, so a match joins it by
            // moving its start; the reversal afterwards restores text order.
            for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
                if (it->is_match && !previous_match && !pieces.empty()) {
                    pieces.back().start = it->start;
                } else {
                    pieces.push_back({it->start, it->end, true});
                }
                previous_match = it->is_match;
            }
            std::reverse(pieces.begin(), pieces.end());
            break;
        }
    }
    for (auto p : pieces) {
        // Empty pieces, such as those of empty matches, are dropped. Results are added after
        // whatever `out` already holds.
        if (p.is_match && p.end > p.start) out.push_back(slice(p.start, p.end));
    }
}

}  // namespace app_lib::tokenizer
