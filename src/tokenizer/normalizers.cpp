// The normalizer types of tokenizer.json.
#include "tokenizer/normalizers.h"

#include <utf8proc.h>

#include <string>
#include <vector>

#include "lib/base64.h"
#include "tokenizer/json_fields.h"
#include "tokenizer/precompiled_charsmap.h"
#include "tokenizer/unicode.h"

namespace app_lib::tokenizer {
namespace {

using json_fields::json;

// Runs its steps in list order, each on the text the one before has already rewritten, so
// reordering the list can change the result. With an empty list the text passes through untouched.
class SequenceNormalizer final : public Normalizer {
  public:
    explicit SequenceNormalizer(std::vector<std::unique_ptr<const Normalizer>> steps)
        : steps_(std::move(steps)) {}
    void normalize(NormalizedString& text) const override {
        for (const auto& step : steps_) step->normalize(text);
    }

  private:
    // Owned here and held as const. An entry can itself be a sequence, because parse_sequence
    // builds each one through parse_normalizer.
    std::vector<std::unique_ptr<const Normalizer>> steps_;
};

// One class serves NFC, NFD, NFKC and NFKD; parse_normalizer picks the form from the type name and
// it stays fixed for the object's life.
class UnicodeNormalizer final : public Normalizer {
  public:
    explicit UnicodeNormalizer(NormalizedString::Form form) : form_(form) {}
    void normalize(NormalizedString& text) const override { text.normalize_unicode(form_); }

  private:
    NormalizedString::Form form_;
};

class LowercaseNormalizer final : public Normalizer {
  public:
    void normalize(NormalizedString& text) const override { text.lowercase(); }
};

// Drops marks that already stand as separate code points and does no decomposition itself. A
// precomposed U+00E9 passes through unchanged, whereas "e" followed by U+0301 loses its mark, so a
// sequence normally needs a decomposing step ahead of this one.
class StripAccentsNormalizer final : public Normalizer {
  public:
    void normalize(NormalizedString& text) const override {
        text.filter([](char32_t cp) { return !unicode::is_combining_mark(cp); });
    }
};

class StripNormalizer final : public Normalizer {
  public:
    StripNormalizer(bool left, bool right) : left_(left), right_(right) {}
    void normalize(NormalizedString& text) const override { text.strip(left_, right_); }

  private:
    bool left_;
    bool right_;
};

// The pattern is built once while the JSON is parsed, so a regex is compiled at load time and not
// for each text.
class ReplaceNormalizer final : public Normalizer {
  public:
    ReplaceNormalizer(Pattern pattern, std::string content)
        : pattern_(std::move(pattern)), content_(std::move(content)) {}
    void normalize(NormalizedString& text) const override { text.replace(pattern_, content_); }

  private:
    Pattern pattern_;
    std::string content_;
};

class PrependNormalizer final : public Normalizer {
  public:
    explicit PrependNormalizer(std::string prefix) : prefix_(std::move(prefix)) {}
    void normalize(NormalizedString& text) const override { text.prepend(prefix_); }

  private:
    std::string prefix_;
};

// Bundles up to four rewrites behind independent flags. It does its own NFD pass before removing
// marks, so unlike StripAccentsNormalizer it needs no decomposing step in front of it.
class BertNormalizer final : public Normalizer {
  public:
    BertNormalizer(bool clean_text, bool handle_cjk, bool strip_accents, bool lowercase)
        : clean_text_(clean_text),
          handle_cjk_(handle_cjk),
          strip_accents_(strip_accents),
          lowercase_(lowercase) {}

    // The steps run in a fixed order, each on the previous one's output: cleaning first, so that
    // the later steps see only plain spaces as whitespace, and lowercasing last.
    void normalize(NormalizedString& text) const override {
        if (clean_text_) clean(text);
        if (handle_cjk_) pad_cjk(text);
        if (strip_accents_) {
            // The filter can drop a mark only when it is a code point of its own, so U+00E9 must
            // first become "e" plus U+0301. Nothing recomposes the text afterwards: whatever else
            // NFD splits, such as Hangul syllables, stays split.
            text.normalize_unicode(NormalizedString::Form::nfd);
            text.filter([](char32_t cp) { return !unicode::is_nonspacing_mark(cp); });
        }
        if (lowercase_) text.lowercase();
    }

  private:
    bool clean_text_;
    bool handle_cjk_;
    bool strip_accents_;
    bool lowercase_;

    // Works in two passes: the filter deletes characters, then the loop maps the remaining
    // whitespace to plain spaces. Deletion comes first, so a tab or newline becomes a space only
    // if is_control does not claim it.
    static void clean(NormalizedString& text) {
        text.filter(
            [](char32_t cp) { return !(cp == 0 || cp == 0xFFFD || unicode::is_control(cp)); });
        std::vector<CharChange> changes;
        bool changed = false;
        // Taken after the filter, so the loop walks the filtered text. It refers to the string
        // inside `text`, which transform rewrites, so it must not be read after that call.
        const std::string& s = text.get();
        for (size_t pos = 0; pos < s.size();) {
            char32_t cp;
            pos += unicode::decode(s, pos, cp);
            // Every White_Space character, line and paragraph separators included.
            if (unicode::is_whitespace(cp) && cp != ' ') {
                cp = ' ';
                changed = true;
            }
            // Unchanged characters are recorded too, because transform takes the complete new
            // text: each entry with change 0 uses up one existing character, and leaving one out
            // would shift every later character against its source.
            changes.push_back({cp, 0});
        }
        // When no character differed, the list would only reproduce the text, so the rewrite is
        // skipped.
        if (changed) text.transform(changes, 0);
    }

    // Puts a space on both sides of each ideograph. For "a中b" the list is {a,0}, {space,0}, {中,1},
    // {space,1}, {b,0}: five characters out, with three zeros that use up the three characters in.
    // Two adjacent ideographs end up with two spaces between them.
    static void pad_cjk(NormalizedString& text) {
        std::vector<CharChange> changes;
        bool changed = false;
        const std::string& s = text.get();
        for (size_t pos = 0; pos < s.size();) {
            char32_t cp;
            pos += unicode::decode(s, pos, cp);
            if (unicode::is_cjk_ideograph(cp)) {
                // The leading space takes the ideograph's place and the ideograph itself counts as
                // inserted. Exactly one of the three entries may carry 0, since only one existing
                // character is consumed here.
                changes.push_back({U' ', 0});
                changes.push_back({cp, 1});
                changes.push_back({U' ', 1});
                changed = true;
            } else {
                changes.push_back({cp, 0});
            }
        }
        if (changed) text.transform(changes, 0);
    }
};

// SentencePiece's char map, applied grapheme by grapheme as SentencePiece does: a short
// grapheme is looked up whole first, then character by character.
class PrecompiledNormalizer final : public Normalizer {
  public:
    explicit PrecompiledNormalizer(PrecompiledCharsmap map) : map_(std::move(map)) {}

    // Walks the text one code point at a time, hands each completed grapheme to apply, and
    // collects the entries of all of them into one list that is transformed at the end.
    void normalize(NormalizedString& text) const override {
        if (map_.empty()) return;
        const std::string& s = text.get();
        std::vector<CharChange> changes;
        // The byte count is at least the number of characters in the text. Replacements can still
        // push the list past it, in which case the vector just grows.
        changes.reserve(s.size());
        bool modified = false;
        size_t grapheme_start = 0;
        // utf8proc keeps context here from one pair of code points to the next, for example to
        // group regional indicators two by two into flags. It must start at 0 and be passed along
        // for every consecutive pair in text order.
        utf8proc_int32_t state = 0;
        char32_t previous = 0;
        // The condition is <= on purpose: one extra round at pos == s.size() flushes the last
        // grapheme, which has no following character to end it.
        for (size_t pos = 0; pos <= s.size();) {
            char32_t cp = 0;
            size_t len = pos < s.size() ? unicode::decode(s, pos, cp) : 0;
            // The end of the text is tested first, so the placeholder cp of 0 is never given to
            // utf8proc. The pos > 0 test does the same for `previous`, which holds no real
            // character in the first round.
            bool boundary =
                pos == s.size() || (pos > 0 && utf8proc_grapheme_break_stateful(
                                                   static_cast<utf8proc_int32_t>(previous),
                                                   static_cast<utf8proc_int32_t>(cp), &state));
            // For an empty text the end counts as a boundary at position 0, and the second test
            // keeps an empty grapheme from reaching apply.
            if (boundary && pos > grapheme_start) {
                // apply must run for every grapheme, even after one was modified, because it also
                // records the unchanged characters. The |= operator always evaluates its right
                // side, which a || would not.
                modified |= apply(std::string_view(s).substr(grapheme_start, pos - grapheme_start),
                                  changes);
                grapheme_start = pos;
            }
            // At the end len is 0, so without this exit pos would stop advancing and the loop
            // would never finish.
            if (pos == s.size()) break;
            previous = cp;
            pos += len;
        }
        if (modified) text.transform(changes, 0);
    }

  private:
    PrecompiledCharsmap map_;

    // Appends the entries for one grapheme and returns whether the map replaced anything in it.
    // Entries are appended in either case.
    bool apply(std::string_view grapheme, std::vector<CharChange>& changes) const {
        // The limit is in bytes, not characters: "e" plus U+0301 takes 3 bytes and is tried whole,
        // while a grapheme of 6 bytes or more goes straight to the character loop. A whole match
        // ends the work, so its characters are not looked up again.
        if (grapheme.size() < 6) {
            if (auto replacement = map_.lookup(grapheme)) {
                replace(changes, grapheme, *replacement);
                return true;
            }
        }
        bool modified = false;
        for (size_t pos = 0; pos < grapheme.size();) {
            char32_t cp;
            size_t len = unicode::decode(grapheme, pos, cp);
            auto part = grapheme.substr(pos, len);
            if (auto replacement = map_.lookup(part)) {
                replace(changes, part, *replacement);
                modified = true;
            } else {
                // A character without a mapping stands for itself, keeping the list complete for
                // transform.
                changes.push_back({cp, 0});
            }
            pos += len;
        }
        return modified;
    }

    // Characters added beyond the replaced ones count as inserted; fewer count as removed and
    // are charged to the last character written so far (the reference behaves the same way).
    static void replace(std::vector<CharChange>& changes, std::string_view old_part,
                        std::string_view new_part) {
        // Counts characters by jumping from lead byte to lead byte, because `change` is measured
        // in characters while the views are measured in bytes.
        auto count = [](std::string_view t) {
            size_t n = 0;
            for (size_t pos = 0; pos < t.size(); ++n) {
                pos += unicode::char_len(static_cast<unsigned char>(t[pos]));
            }
            return n;
        };
        // Replacing the single character "ﬁ" with "fi" gives 2 - 1 = 1 and the entries {f,0},
        // {i,1}. Replacing "e" plus U+0301 with "é" gives 1 - 2 = -1 and the single entry {é,-1}.
        auto diff =
            static_cast<ptrdiff_t>(count(new_part)) - static_cast<ptrdiff_t>(count(old_part));
        for (size_t pos = 0; pos < new_part.size();) {
            char32_t cp;
            pos += unicode::decode(new_part, pos, cp);
            changes.push_back({cp, 0});
        }
        // The last `diff` entries become insertions. `diff` cannot exceed the number of characters
        // just appended, so the index stays within this replacement and never touches earlier
        // entries.
        if (diff > 0) {
            for (ptrdiff_t i = 0; i < diff; ++i)
                changes[changes.size() - 1 - static_cast<size_t>(i)].change = 1;
        } else if (diff < 0 && !changes.empty()) {
            // Adds to the value instead of setting it, because with an empty replacement the last
            // entry belongs to an earlier character that may already carry removals. After a kept
            // "a", dropping two characters one by one takes its change from 0 to -1 to -2.
            changes.back().change += static_cast<int32_t>(diff);
        }
    }
};

// Calls back into parse_normalizer for each item, so sequences may nest. The first item that fails
// makes the whole sequence fail, and no partly filled one is returned.
Result<std::unique_ptr<const Normalizer>> parse_sequence(const json& spec) {
    auto items = json_fields::require(spec, "normalizers", "Sequence normalizer");
    if (!items) return std::unexpected(items.error());
    if (!(*items)->is_array())
        return fail("Sequence normalizer: field `normalizers` is not a list");
    std::vector<std::unique_ptr<const Normalizer>> steps;
    for (const auto& item : **items) {
        auto step = parse_normalizer(item);
        if (!step) return std::unexpected(step.error());
        steps.push_back(std::move(*step));
    }
    return std::make_unique<SequenceNormalizer>(std::move(steps));
}

Result<std::unique_ptr<const Normalizer>> parse_bert(const json& spec) {
    constexpr std::string_view where = "BertNormalizer";
    auto clean = json_fields::optional(spec, "clean_text", true, where);
    auto cjk = json_fields::optional(spec, "handle_chinese_chars", true, where);
    auto lower = json_fields::optional(spec, "lowercase", true, where);
    // All three are checked before any is dereferenced; the next statement already reads *lower.
    if (!clean || !cjk || !lower) return fail("{}: invalid field type", where);
    // Without its own setting, accent stripping follows `lowercase`: a spec holding just
    // "lowercase": false turns both off, and an empty one turns both on.
    auto strip = json_fields::optional(spec, "strip_accents", *lower, where);
    if (!strip) return std::unexpected(strip.error());
    return std::make_unique<BertNormalizer>(*clean, *cjk, *strip, *lower);
}

// The map travels as base64 text inside the JSON: it is decoded to bytes, parsed into a charsmap,
// and moved into the normalizer. Errors from either stage get the component's name added, so a
// load failure can be traced to it.
Result<std::unique_ptr<const Normalizer>> parse_precompiled(const json& spec) {
    constexpr std::string_view where = "Precompiled normalizer";
    auto encoded = json_fields::optional(spec, "precompiled_charsmap", std::string(), where);
    if (!encoded) return std::unexpected(encoded.error());
    auto blob = base64::decode(*encoded);
    if (!blob) return std::unexpected(blob.error().context(where));
    auto map = PrecompiledCharsmap::parse(*blob);
    if (!map) return std::unexpected(map.error().context(where));
    return std::make_unique<PrecompiledNormalizer>(std::move(*map));
}

}  // namespace

// Chooses the class by an exact, case-sensitive match on the type name and returns an error for
// anything else, so an unsupported normalizer stops loading instead of being skipped.
Result<std::unique_ptr<const Normalizer>> parse_normalizer(const json& spec) {
    std::string type = json_fields::type_of(spec);
    using Form = NormalizedString::Form;
    if (type == "Sequence") return parse_sequence(spec);
    if (type == "NFC") return std::make_unique<UnicodeNormalizer>(Form::nfc);
    if (type == "NFD") return std::make_unique<UnicodeNormalizer>(Form::nfd);
    if (type == "NFKC") return std::make_unique<UnicodeNormalizer>(Form::nfkc);
    if (type == "NFKD") return std::make_unique<UnicodeNormalizer>(Form::nfkd);
    if (type == "Lowercase") return std::make_unique<LowercaseNormalizer>();
    if (type == "StripAccents") return std::make_unique<StripAccentsNormalizer>();
    if (type == "BertNormalizer") return parse_bert(spec);
    if (type == "Precompiled") return parse_precompiled(spec);
    if (type == "Strip") {
        auto left = json_fields::optional(spec, "strip_left", true, "Strip normalizer");
        auto right = json_fields::optional(spec, "strip_right", true, "Strip normalizer");
        // Both fields have been read by now; if both are invalid, the error for `strip_left` is
        // the one reported.
        if (!left) return std::unexpected(left.error());
        if (!right) return std::unexpected(right.error());
        return std::make_unique<StripNormalizer>(*left, *right);
    }
    if (type == "Replace") {
        auto pattern = parse_pattern(spec, "Replace normalizer");
        if (!pattern) return std::unexpected(pattern.error());
        auto content = json_fields::required<std::string>(spec, "content", "Replace normalizer");
        if (!content) return std::unexpected(content.error());
        return std::make_unique<ReplaceNormalizer>(std::move(*pattern), std::move(*content));
    }
    if (type == "Prepend") {
        auto prefix = json_fields::required<std::string>(spec, "prepend", "Prepend normalizer");
        if (!prefix) return std::unexpected(prefix.error());
        return std::make_unique<PrependNormalizer>(std::move(*prefix));
    }
    if (type.empty()) return fail("normalizer: missing field `type`");
    return fail("unknown normalizer type '{}'", type);
}

}  // namespace app_lib::tokenizer
