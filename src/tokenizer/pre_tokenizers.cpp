// The pre-tokenizer types of tokenizer.json.
#include "tokenizer/pre_tokenizers.h"

#include <optional>
#include <string>
#include <vector>

#include "tokenizer/byte_level.h"
#include "tokenizer/json_fields.h"
#include "tokenizer/unicode.h"

namespace app_lib::tokenizer {
namespace {

using json_fields::json;

// Turns a tokenizer.json pre-tokenizer object into a PreTokenizer and runs it over a text's
// pieces. parse_pre_tokenizer picks a parser by the `type` field; the parser checks the fields and
// returns an error before anything is built, and parse_sequence calls back into
// parse_pre_tokenizer, so sequences can nest. The classes cut through PreTokenizedString::split,
// which skips tokenized pieces and drops empty ones. Their settings are fixed at construction, so
// pre_tokenize changes the text it is given and not the object. In a sequence the steps run in
// list order, each on the pieces the one before left.
class SequencePreTokenizer final : public PreTokenizer {
public:
    explicit SequencePreTokenizer(std::vector<std::unique_ptr<const PreTokenizer>> steps)
        : steps_(std::move(steps)) {}
    void pre_tokenize(PreTokenizedString& text) const override {
        for (const auto& step : steps_) step->pre_tokenize(text);
    }

private:
    std::vector<std::unique_ptr<const PreTokenizer>> steps_;
};

// Splits every piece with one pattern; the base of most pre-tokenizers.
class PatternSplit final : public PreTokenizer {
public:
    // Takes a pattern that is already compiled, so a bad regex is reported while parsing and
    // pre_tokenize has no error to return.
    PatternSplit(Pattern pattern, SplitBehavior behavior)
        : pattern_(std::move(pattern)), behavior_(behavior) {}
    void pre_tokenize(PreTokenizedString& text) const override {
        // The lambda sees just the pieces that have no tokens yet, so added tokens pass through
        // uncut. Its results go to `out`, which split() empties before each piece.
        text.split([&](const NormalizedString& piece, std::vector<NormalizedString>& out) {
            piece.split(pattern_, behavior_, out);
        });
    }

private:
    Pattern pattern_;
    SplitBehavior behavior_;
};

// Cuts in two passes. "Hi, you" first loses its whitespace and becomes "Hi," and "you"; the second
// pass then isolates the comma, giving "Hi", "," and "you".
class BertPreTokenizer final : public PreTokenizer {
public:
    void pre_tokenize(PreTokenizedString& text) const override {
        // Both patterns are built once, on the first call, and shared by all later ones; the
        // language makes this initialization safe when several threads arrive together.
        static const Pattern whitespace = Pattern::char_class(unicode::is_whitespace);
        static const Pattern punctuation = Pattern::char_class(unicode::is_punctuation);
        text.split([&](const NormalizedString& piece, std::vector<NormalizedString>& out) {
            piece.split(whitespace, SplitBehavior::removed, out);
        });
        // Works on the pieces the whitespace pass left, since split() has replaced the list by
        // then.
        text.split([&](const NormalizedString& piece, std::vector<NormalizedString>& out) {
            piece.split(punctuation, SplitBehavior::isolated, out);
        });
    }
};

class ByteLevelPreTokenizer final : public PreTokenizer {
public:
    // `words` is empty when the piece must not be cut by the regex; the byte mapping happens
    // either way.
    ByteLevelPreTokenizer(bool add_prefix_space, std::optional<Pattern> words)
        : add_prefix_space_(add_prefix_space), words_(std::move(words)) {}

    void pre_tokenize(PreTokenizedString& text) const override {
        text.split([&](NormalizedString& piece, std::vector<NormalizedString>& out) {
            // The space goes in before the split so that the pattern can take it together with the
            // first word: "Hello world" becomes " Hello world" and then " Hello" and " world".
            // This applies to every untokenized piece, not just the first of the text, and a piece
            // that already begins with a space gets no second one.
            if (add_prefix_space_ && !piece.get().starts_with(' ')) piece.prepend(" ");
            if (words_) {
                piece.split(*words_, SplitBehavior::isolated, out);
            } else {
                // Moving out of the piece is fine here because split() throws the old list away
                // once all pieces are cut.
                out.push_back(std::move(piece));
            }
        });
        // Must come after the split: the pattern looks for real letters, digits and spaces, which
        // the byte alphabet replaces.
        text.normalize(to_byte_alphabet);
    }

private:
    bool add_prefix_space_;
    std::optional<Pattern> words_;

    // Each byte becomes its alphabet character; the later bytes of a character count as
    // inserted so that all of them keep the character's original range.
    static void to_byte_alphabet(NormalizedString& piece) {
        // Kept per thread so that its memory is reused from piece to piece; it has to be cleared
        // on each call.
        thread_local std::vector<CharChange> changes;
        changes.clear();
        const auto& code_points = byte_level::byte_code_points();
        const std::string& s = piece.get();
        for (size_t pos = 0; pos < s.size();) {
            // The length is taken from the lead byte alone, so the inner loop stays inside the
            // string only if the piece holds whole UTF-8 characters. Tokenizer::encode_text checks
            // its input for this.
            size_t len = unicode::char_len(static_cast<unsigned char>(s[pos]));
            for (size_t i = 0; i < len; ++i) {
                // For "é", the bytes C3 A9, this records the alphabet character of C3 with change
                // 0 and that of A9 with change 1.
                changes.push_back({code_points[static_cast<unsigned char>(s[pos + i])],
                                   i == 0 ? 0 : 1});
            }
            pos += len;
        }
        piece.transform(changes, 0);
    }
};

class MetaspacePreTokenizer final : public PreTokenizer {
public:
    // `always` marks every untokenized piece, `first` just a piece that begins at byte 0 of the
    // original text, and `never` none.
    enum class Prepend { always, never, first };

    // marker_ is built from the member replacement_, because the parameter has been moved from by
    // then. This relies on replacement_ being declared before marker_, as members are initialized
    // in declaration order.
    MetaspacePreTokenizer(std::string replacement, Prepend prepend, bool split)
        : replacement_(std::move(replacement)),
          prepend_(prepend),
          split_(split),
          space_(Pattern::literal(" ")),
          marker_(Pattern::literal(replacement_)) {}

    void pre_tokenize(PreTokenizedString& text) const override {
        text.split([&](NormalizedString& piece, std::vector<NormalizedString>& out) {
            // Spaces are replaced before the prefix test, so " Hi" already starts with the marker
            // and does not get a second one.
            piece.replace(space_, replacement_);
            // With `first`, text that follows an added token starts beyond byte 0 and so gets no
            // prefix.
            bool wants_prefix = prepend_ == Prepend::always ||
                                (prepend_ == Prepend::first && piece.original_start() == 0);
            if (wants_prefix && !piece.get().starts_with(replacement_)) piece.prepend(replacement_);
            if (split_) {
                // The marker stays at the front of the word after it: "Hi there" with a prefix is
                // "▁Hi▁there" and is cut into "▁Hi" and "▁there".
                piece.split(marker_, SplitBehavior::merged_with_next, out);
            } else {
                out.push_back(std::move(piece));
            }
        });
    }

private:
    std::string replacement_;
    Prepend prepend_;
    bool split_;
    Pattern space_;
    Pattern marker_;
};

// Names are matched exactly, case included. `fallback` stands in for an absent field and runs
// through the same comparisons, so it is accepted only if it is one of these names.
Result<SplitBehavior> parse_behavior(const json& spec, std::string_view where,
                                     std::string_view fallback) {
    auto name = json_fields::optional(spec, "behavior", std::string(fallback), where);
    if (!name) return std::unexpected(name.error());
    if (*name == "Removed") return SplitBehavior::removed;
    if (*name == "Isolated") return SplitBehavior::isolated;
    if (*name == "MergedWithPrevious") return SplitBehavior::merged_with_previous;
    if (*name == "MergedWithNext") return SplitBehavior::merged_with_next;
    if (*name == "Contiguous") return SplitBehavior::contiguous;
    return fail("{}: unknown split behavior '{}'", where, *name);
}

Result<std::unique_ptr<const PreTokenizer>> parse_sequence(const json& spec) {
    auto items = json_fields::require(spec, "pretokenizers", "Sequence pre-tokenizer");
    if (!items) return std::unexpected(items.error());
    if (!(*items)->is_array()) {
        return fail("Sequence pre-tokenizer: field `pretokenizers` is not a list");
    }
    std::vector<std::unique_ptr<const PreTokenizer>> steps;
    // `items` is a Result around a pointer to the JSON list, hence the two dereferences. The first
    // step that fails ends the loop, and the steps built so far are freed with the vector.
    for (const auto& item : **items) {
        auto step = parse_pre_tokenizer(item);
        if (!step) return std::unexpected(step.error());
        steps.push_back(std::move(*step));
    }
    return std::make_unique<SequencePreTokenizer>(std::move(steps));
}

Result<std::unique_ptr<const PreTokenizer>> parse_byte_level(const json& spec) {
    constexpr std::string_view where = "ByteLevel pre-tokenizer";
    auto add_prefix_space = json_fields::optional(spec, "add_prefix_space", true, where);
    auto use_regex = json_fields::optional(spec, "use_regex", true, where);
    if (!add_prefix_space) return std::unexpected(add_prefix_space.error());
    if (!use_regex) return std::unexpected(use_regex.error());
    // Stays empty when `use_regex` is false, which tells the pre-tokenizer to leave pieces whole.
    std::optional<Pattern> words;
    if (*use_regex) {
        auto pattern = Pattern::regex(kByteLevelPattern);
        if (!pattern) return std::unexpected(pattern.error());
        words = std::move(*pattern);
    }
    return std::make_unique<ByteLevelPreTokenizer>(*add_prefix_space, std::move(words));
}

Result<std::unique_ptr<const PreTokenizer>> parse_metaspace(const json& spec) {
    constexpr std::string_view where = "Metaspace pre-tokenizer";
    auto replacement = json_fields::optional(spec, "replacement", std::string("\u2581"), where);
    if (!replacement) return std::unexpected(replacement.error());
    // An empty marker would delete the spaces instead of marking them, and since every string
    // starts with an empty one, no prefix would ever be added.
    if (replacement->empty()) return fail("{}: empty field `replacement`", where);
    auto add_prefix_space = json_fields::optional(spec, "add_prefix_space", true, where);
    if (!add_prefix_space) return std::unexpected(add_prefix_space.error());
    // `add_prefix_space` only supplies the default here: false gives "never", but an explicit
    // `prepend_scheme` overrides it.
    auto scheme = json_fields::optional(spec, "prepend_scheme",
                                        std::string(*add_prefix_space ? "always" : "never"), where);
    if (!scheme) return std::unexpected(scheme.error());
    auto split = json_fields::optional(spec, "split", true, where);
    if (!split) return std::unexpected(split.error());
    using Prepend = MetaspacePreTokenizer::Prepend;
    Prepend prepend;
    if (*scheme == "always") {
        prepend = Prepend::always;
    } else if (*scheme == "never") {
        prepend = Prepend::never;
    } else if (*scheme == "first") {
        prepend = Prepend::first;
    } else {
        // `prepend` has no initial value, so an unknown name has to return before it is used.
        return fail("{}: unknown prepend_scheme '{}'", where, *scheme);
    }
    return std::make_unique<MetaspacePreTokenizer>(std::move(*replacement), prepend, *split);
}

Result<std::unique_ptr<const PreTokenizer>> parse_split(const json& spec) {
    constexpr std::string_view where = "Split pre-tokenizer";
    auto pattern = parse_pattern(spec, where);
    if (!pattern) return std::unexpected(pattern.error());
    auto behavior = parse_behavior(spec, where, "");
    if (!behavior) return std::unexpected(behavior.error());
    auto invert = json_fields::optional(spec, "invert", false, where);
    if (!invert) return std::unexpected(invert.error());
    // Inverting swaps what counts as a match and what lies between matches, so a pattern that
    // describes words can be used where the behavior expects separators.
    return std::make_unique<PatternSplit>(*invert ? pattern->inverted() : std::move(*pattern),
                                          *behavior);
}

Result<std::unique_ptr<const PreTokenizer>> parse_whitespace() {
    // \w spelled out as the reference's regex engine defines it (join controls included).
    auto words = Pattern::regex(
        R"([\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}]+|)"
        R"([^\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}\s]+)");
    if (!words) return std::unexpected(words.error());
    // The regex matches what is to be kept, runs of word characters or runs of other non-space
    // characters. Inverted, the matches are the gaps, which `removed` drops: "don't stop!" gives
    // "don", "'", "t", "stop" and "!".
    return std::make_unique<PatternSplit>(words->inverted(), SplitBehavior::removed);
}

}  // namespace

Result<std::unique_ptr<const PreTokenizer>> parse_pre_tokenizer(const json& spec) {
    std::string type = json_fields::type_of(spec);
    if (type == "Sequence") return parse_sequence(spec);
    if (type == "ByteLevel") return parse_byte_level(spec);
    if (type == "Metaspace") return parse_metaspace(spec);
    if (type == "Split") return parse_split(spec);
    if (type == "BertPreTokenizer") return std::make_unique<BertPreTokenizer>();
    if (type == "Whitespace") return parse_whitespace();
    if (type == "WhitespaceSplit") {
        // Unlike "Whitespace", this leaves punctuation on its word: "Hi there!" gives "Hi" and
        // "there!".
        return std::make_unique<PatternSplit>(Pattern::char_class(unicode::is_whitespace),
                                              SplitBehavior::removed);
    }
    if (type == "Punctuation") {
        auto behavior = parse_behavior(spec, "Punctuation pre-tokenizer", "Isolated");
        if (!behavior) return std::unexpected(behavior.error());
        return std::make_unique<PatternSplit>(Pattern::char_class(unicode::is_punctuation),
                                              *behavior);
    }
    if (type == "Digits") {
        auto individual = json_fields::optional(spec, "individual_digits", false,
                                                "Digits pre-tokenizer");
        if (!individual) return std::unexpected(individual.error());
        // For "a123", `individual_digits` gives "a", "1", "2" and "3", while the default keeps the
        // run together as "a" and "123".
        return std::make_unique<PatternSplit>(
            Pattern::char_class(unicode::is_numeric),
            *individual ? SplitBehavior::isolated : SplitBehavior::contiguous);
    }
    if (type.empty()) return fail("pre-tokenizer: missing field `type`");
    return fail("unknown pre-tokenizer type '{}'", type);
}

}  // namespace app_lib::tokenizer
