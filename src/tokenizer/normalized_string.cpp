// Alignment-keeping rewrites and splits of NormalizedString.
#include "tokenizer/normalized_string.h"

#include <utf8proc.h>

#include <algorithm>

#include "tokenizer/unicode.h"

namespace app_lib::tokenizer {
namespace {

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
    if (start >= end || end > alignments_.size()) {
        return {original_start_ + start, original_start_ + start};
    }
    return {alignments_[start].start, alignments_[end - 1].end};
}

void NormalizedString::transform_range(size_t start, size_t end, std::span<const CharChange> dest,
                                       size_t initial_removed) {
    size_t cursor = start;
    auto take_char = [&]() -> size_t {
        if (cursor >= end) return 0;
        size_t len = unicode::char_len(static_cast<unsigned char>(normalized_[cursor]));
        cursor += len;
        return len;
    };
    size_t offset = start;
    for (size_t i = 0; i < initial_removed; ++i) offset += take_char();

    thread_local std::string text;
    thread_local std::vector<Alignment> alignments;
    text.clear();
    alignments.clear();
    for (const auto& [cp, change] : dest) {
        const auto at_start = static_cast<uint32_t>(original_start_);
        Alignment align;
        if (change > 0) {
            align = offset == 0 ? Alignment{at_start, at_start}
                                : alignments_[std::min(offset, alignments_.size()) - 1];
        } else if (offset < alignments_.size()) {
            align = alignments_[offset];
        } else {
            align = alignments_.empty() ? Alignment{at_start, at_start}
                                        : Alignment{alignments_.back().end, alignments_.back().end};
        }
        if (change <= 0) offset += take_char();
        for (int32_t i = 0; i < -change; ++i) offset += take_char();
        size_t before = text.size();
        unicode::append(text, cp);
        alignments.insert(alignments.end(), text.size() - before, align);
    }
    normalized_.replace(start, end - start, text);
    alignments_.erase(alignments_.begin() + static_cast<ptrdiff_t>(start),
                      alignments_.begin() + static_cast<ptrdiff_t>(end));
    alignments_.insert(alignments_.begin() + static_cast<ptrdiff_t>(start), alignments.begin(),
                       alignments.end());
}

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
    changes.push_back({next, 1});
    transform_range(0, next_len, changes, 0);
}

void NormalizedString::replace(const Pattern& pattern, std::string_view content) {
    thread_local std::vector<MatchSpan> spans;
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
        bool first = true;
        unicode::lowercase(cp, [&](char32_t lower) {
            changes.push_back({lower, first ? 0 : 1});
            first = false;
        });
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
            --changes.back().change;
            any_removed = true;
        }
    }
    if (any_removed) transform(changes, leading_removed);
}

void NormalizedString::strip(bool left, bool right) {
    size_t begin = 0;
    size_t end = normalized_.size();
    size_t leading = 0;
    while (left && begin < end) {
        char32_t cp;
        size_t len = unicode::decode(normalized_, begin, cp);
        if (!unicode::is_whitespace(cp)) break;
        begin += len;
        ++leading;
    }
    size_t trailing = 0;
    while (right && end > begin) {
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
    if (!changes.empty()) changes.back().change = -static_cast<int32_t>(trailing);
    transform(changes, leading);
}

void NormalizedString::normalize_unicode(Form form) {
    if (is_ascii(normalized_)) return;
    int options = UTF8PROC_STABLE;
    if (form == Form::nfc || form == Form::nfkc) options |= UTF8PROC_COMPOSE;
    if (form == Form::nfd || form == Form::nfkd) options |= UTF8PROC_DECOMPOSE;
    if (form == Form::nfkc || form == Form::nfkd) options |= UTF8PROC_COMPAT;

    // Each segment (a starter and the marks after it) is normalized on its own; its output
    // characters take over the input characters one for one, extra ones count as inserted and
    // missing ones as removed.
    auto& changes = scratch_changes();
    thread_local std::vector<utf8proc_int32_t> buffer;
    auto flush_segment = [&](size_t seg_start, size_t seg_end) {
        size_t in_chars = 0;
        for (size_t pos = seg_start; pos < seg_end; ++in_chars) {
            pos += unicode::char_len(static_cast<unsigned char>(normalized_[pos]));
        }
        auto* data = reinterpret_cast<const utf8proc_uint8_t*>(normalized_.data() + seg_start);
        auto length = static_cast<utf8proc_ssize_t>(seg_end - seg_start);
        buffer.resize(std::max<size_t>(buffer.size(), 16));
        utf8proc_ssize_t n = utf8proc_decompose(data, length, buffer.data(),
                                                static_cast<utf8proc_ssize_t>(buffer.size()),
                                                static_cast<utf8proc_option_t>(options));
        if (n > static_cast<utf8proc_ssize_t>(buffer.size())) {
            buffer.resize(static_cast<size_t>(n));
            n = utf8proc_decompose(data, length, buffer.data(), n,
                                   static_cast<utf8proc_option_t>(options));
        }
        if (n < 0) n = 0;
        n = utf8proc_normalize_utf32(buffer.data(), n, static_cast<utf8proc_option_t>(options));
        size_t out_chars = n < 0 ? 0 : static_cast<size_t>(n);
        for (size_t i = 0; i < out_chars; ++i) {
            changes.push_back({static_cast<char32_t>(buffer[i]), i < in_chars ? 0 : 1});
        }
        if (out_chars < in_chars && out_chars > 0) {
            changes.back().change -= static_cast<int32_t>(in_chars - out_chars);
        }
    };
    size_t seg_start = 0;
    for (size_t pos = 0; pos < normalized_.size();) {
        char32_t cp;
        size_t len = unicode::decode(normalized_, pos, cp);
        bool starter = utf8proc_get_property(static_cast<utf8proc_int32_t>(cp))->combining_class == 0;
        bool hangul_continuation = (cp >= 0x1161 && cp <= 0x11C2);
        if (pos > seg_start && starter && !hangul_continuation) {
            flush_segment(seg_start, pos);
            seg_start = pos;
        }
        pos += len;
    }
    flush_segment(seg_start, normalized_.size());
    transform(changes, 0);
}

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
        if (p.is_match && p.end > p.start) out.push_back(slice(p.start, p.end));
    }
}

}  // namespace app_lib::tokenizer
