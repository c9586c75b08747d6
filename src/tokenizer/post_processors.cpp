// The post-processor types of tokenizer.json.
#include "tokenizer/post_processors.h"

#include <map>
#include <optional>
#include <string>

#include "tokenizer/byte_level.h"
#include "tokenizer/json_fields.h"
#include "tokenizer/unicode.h"

namespace app_lib::tokenizer {
namespace {

using json_fields::json;

struct SpecialToken {
    std::string token;
    uint32_t id;
};

// Moves offsets past the spaces a byte-level token starts or ends with; a single space added
// by the pre-tokenizer in front of the first word is kept. Each space of the token stands for
// one character of the text the token comes from, whatever its length in bytes.
void trim_offsets(Encoding& encoding, std::span<const std::string_view> texts,
                  bool add_prefix_space) {
    // Byte-level tokens spell the space byte with a substitute character, so both that character
    // and ordinary whitespace have to count as a space.
    const char32_t space = byte_level::byte_code_points()[' '];
    auto is_space = [&](char32_t cp) { return cp == space || unicode::is_whitespace(cp); };
    for (size_t i = 0; i < encoding.size(); ++i) {
        const int32_t sequence = encoding.sequence_ids[i];
        // The sequence id says which text the offsets refer to. A token without a usable one has
        // no text to measure against, so its offsets stay as they are.
        if (sequence < 0 || static_cast<size_t>(sequence) >= texts.size()) continue;
        const std::string_view text = texts[static_cast<size_t>(sequence)];
        const std::string& token = encoding.tokens[i];
        Offsets& range = encoding.offsets[i];
        // Also guarantees that the byte reads in the backward walk further down stay inside the
        // text.
        if (range.end > text.size() || range.start > range.end) continue;
        size_t leading = 0;
        size_t trailing = 0;
        bool leading_run = true;
        // Counts both runs in one pass: `leading` stops growing at the first other character,
        // while `trailing` restarts after each one and so ends as the length of the final run. A
        // token made only of spaces counts fully in both.
        for (size_t pos = 0; pos < token.size();) {
            char32_t cp;
            pos += unicode::decode(token, pos, cp);
            if (is_space(cp)) {
                if (leading_run) ++leading;
                ++trailing;
            } else {
                leading_run = false;
                trailing = 0;
            }
        }
        if (leading > 0) {
            // A range starting at 0 also counts as first, so the first word is recognised when it
            // is not the encoding's first token.
            bool is_first = i == 0 || range.start == 0;
            // Only a lone space is kept in the range. With two or more leading spaces on the first
            // token, all of them are trimmed.
            if (is_first && add_prefix_space && leading == 1) leading = 0;
            size_t start = range.start;
            // Steps by the length of the characters actually in the text, since one space of the
            // token may stand for a wider one, such as the 3-byte U+3000. For a token of two
            // spaces and "hi" at 3 to 7, plain spaces move the start to 5.
            for (size_t k = 0; k < leading && start < text.size(); ++k) {
                start += unicode::char_len(static_cast<unsigned char>(text[start]));
            }
            // Limited to the end, so that the range cannot turn inside out.
            range.start = std::min(start, range.end);
        }
        if (trailing > 0) {
            size_t end = range.end;
            size_t stepped = 0;
            // Walks backwards one character per trailing space, with the inner loop passing over
            // UTF-8 continuation bytes (binary 10xxxxxx) to reach each character's first byte.
            while (stepped < trailing && end > 0) {
                --end;
                while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
                ++stepped;
            }
            // The end moves only if every step could be taken, and never before the start set
            // above, which is why the leading side goes first. A token of two spaces at 3 to 5,
            // not first in the text, gets start 5; the end walks back to 3 and is raised to 5,
            // leaving an empty range.
            if (stepped == trailing) range.end = std::max(end, range.start);
        }
    }
}

// Before a template or classifier joins them, the encodings are one per text; after, one.
void trim_all(std::vector<Encoding>& encodings, std::span<const std::string_view> texts,
              bool add_prefix_space) {
    for (auto& encoding : encodings) trim_offsets(encoding, texts, add_prefix_space);
}

// Adjusts offsets and nothing else: it adds no tokens and does not join a pair, so two encodings
// remain two.
class ByteLevelProcessor final : public PostProcessor {
  public:
    ByteLevelProcessor(bool trim, bool add_prefix_space)
        : trim_(trim), add_prefix_space_(add_prefix_space) {}
    size_t added_tokens(bool) const override { return 0; }
    Status process(std::vector<Encoding>& encodings, std::span<const std::string_view> texts,
                   bool) const override {
        if (trim_) trim_all(encodings, texts, add_prefix_space_);
        return {};
    }

  private:
    bool trim_;
    bool add_prefix_space_;
};

// BERT and RoBERTa: [CLS] A [SEP] and [CLS] A [SEP] B [SEP] (RoBERTa: <s> A </s></s> B </s>).
class ClassifierProcessor final : public PostProcessor {
  public:
    enum class Style { bert, roberta };
    ClassifierProcessor(Style style, SpecialToken cls, SpecialToken sep, bool trim,
                        bool add_prefix_space)
        : style_(style),
          cls_(std::move(cls)),
          sep_(std::move(sep)),
          trim_(trim),
          add_prefix_space_(add_prefix_space) {}

    // Must agree with what process pushes, which uses it to size the result. For BERT that is 2
    // for one text and 3 for a pair; RoBERTa's doubled middle separator makes it 4 for a pair.
    size_t added_tokens(bool is_pair) const override {
        if (!is_pair) return 2;
        return style_ == Style::bert ? 3 : 4;
    }

    // Expects at least one encoding when special tokens are requested, since the first is read
    // without a check. The result then replaces the whole vector with one joined encoding.
    Status process(std::vector<Encoding>& encodings, std::span<const std::string_view> texts,
                   bool add_special_tokens) const override {
        if (trim_) trim_all(encodings, texts, add_prefix_space_);
        // Without special tokens the encodings are trimmed but stay separate with their type ids
        // unchanged, whereas TemplateProcessor joins them in either case.
        if (!add_special_tokens) return {};
        Encoding result;
        // The sizes have to be read before the encodings are moved from below.
        result.reserve(encodings[0].size() + (encodings.size() > 1 ? encodings[1].size() : 0) +
                       added_tokens(encodings.size() > 1));
        // kNoSequence marks the token as coming from none of the input texts.
        result.push(cls_.id, 0, cls_.token, {}, kNoSequence);
        append_text(result, std::move(encodings[0]), 0);
        result.push(sep_.id, 0, sep_.token, {}, kNoSequence);
        if (encodings.size() > 1) {
            // BERT labels the second text and its closing separator with type 1; RoBERTa uses type
            // 0 throughout.
            uint32_t type = style_ == Style::bert ? 1 : 0;
            if (style_ == Style::roberta) result.push(sep_.id, type, sep_.token, {}, kNoSequence);
            append_text(result, std::move(encodings[1]), type);
            result.push(sep_.id, type, sep_.token, {}, kNoSequence);
        }
        encodings.clear();
        encodings.push_back(std::move(result));
        return {};
    }

  private:
    Style style_;
    SpecialToken cls_;
    SpecialToken sep_;
    bool trim_;
    bool add_prefix_space_;

    static void append_text(Encoding& result, Encoding&& text, uint32_t type_id) {
        // Overwrites any type ids already there, with one entry per token so that the list stays
        // as long as the encoding.
        text.type_ids.assign(text.size(), type_id);
        result.append(std::move(text));
    }
};

// Builds the output by walking a list of parts, each either one of the input texts or a named
// special token. The part list is chosen by whether there are two texts, and the names are looked
// up in a table filled at load time.
class TemplateProcessor final : public PostProcessor {
  public:
    struct Part {
        // Decides which fields count: `sequence` is read only when this is true, `special` only
        // when it is false.
        bool is_sequence;
        std::string special;  // name of the special token
        size_t sequence;      // 0 for A, 1 for B
        uint32_t type_id;
    };
    // One name may stand for several tokens. The two lists run in parallel, and process indexes
    // `tokens` by the length of `ids`, so they must be equally long; the parser rejects a spec
    // where they differ.
    struct Special {
        std::vector<uint32_t> ids;
        std::vector<std::string> tokens;
    };

    TemplateProcessor(std::vector<Part> single, std::vector<Part> pair,
                      std::map<std::string, Special, std::less<>> specials)
        : single_(std::move(single)), pair_(std::move(pair)), specials_(std::move(specials)) {}

    size_t added_tokens(bool is_pair) const override {
        size_t count = 0;
        for (const auto& part : is_pair ? pair_ : single_) {
            // A special token that appears twice in the template counts twice. The lookup cannot
            // miss, because parse_template_processing refuses templates that name an undefined
            // token.
            if (!part.is_sequence) count += specials_.at(part.special).ids.size();
        }
        return count;
    }

    Status process(std::vector<Encoding>& encodings, std::span<const std::string_view>,
                   bool add_special_tokens) const override {
        const auto& parts = encodings.size() > 1 ? pair_ : single_;
        // A text used once by the template (the usual case) is moved, not copied.
        std::vector<size_t> uses(encodings.size(), 0);
        for (const auto& part : parts) {
            // The range test matches the one in the building loop below, so the counts equal the
            // number of times each text will really be used.
            if (part.is_sequence && part.sequence < encodings.size()) ++uses[part.sequence];
        }
        Encoding result;
        // Special tokens are included even when the caller did not ask for them, so the
        // reservation may be larger than needed.
        size_t total = added_tokens(encodings.size() > 1);
        for (const auto& part : parts) {
            if (part.is_sequence && part.sequence < encodings.size()) {
                total += encodings[part.sequence].size();
            }
        }
        result.reserve(total);
        for (const auto& part : parts) {
            if (part.is_sequence) {
                // A template part for B is passed over when only one text was given.
                if (part.sequence >= encodings.size()) continue;
                // The last use takes the encoding itself and earlier ones take copies. For a
                // template A, B, A the counts start at 2 and 1: the first A is copied as its count
                // drops to 1, and the second is moved as it reaches 0. Moving any sooner would
                // leave nothing for the later part.
                Encoding text = --uses[part.sequence] == 0 ? std::move(encodings[part.sequence])
                                                           : encodings[part.sequence];
                // Set on the local encoding, so the same text can appear twice under different
                // type ids.
                text.type_ids.assign(text.size(), part.type_id);
                result.append(std::move(text));
            } else if (add_special_tokens) {
                const Special& special = specials_.at(part.special);
                for (size_t i = 0; i < special.ids.size(); ++i) {
                    result.push(special.ids[i], part.type_id, special.tokens[i], {}, kNoSequence);
                }
            }
        }
        encodings.clear();
        encodings.push_back(std::move(result));
        return {};
    }

  private:
    std::vector<Part> single_;
    std::vector<Part> pair_;
    std::map<std::string, Special, std::less<>> specials_;
};

// Applies its processors one after another to the same vector. Once a step has joined the
// encodings, the following steps see a single one, so the order of the list matters.
class SequenceProcessor final : public PostProcessor {
  public:
    explicit SequenceProcessor(std::vector<std::unique_ptr<const PostProcessor>> steps)
        : steps_(std::move(steps)) {}
    size_t added_tokens(bool is_pair) const override {
        size_t count = 0;
        // A plain sum, since each step reports only the tokens it adds itself.
        for (const auto& step : steps_) count += step->added_tokens(is_pair);
        return count;
    }
    Status process(std::vector<Encoding>& encodings, std::span<const std::string_view> texts,
                   bool add_special_tokens) const override {
        for (const auto& step : steps_) {
            auto status = step->process(encodings, texts, add_special_tokens);
            // Stops at the first failure; changes made by earlier steps remain in the encodings.
            if (!status) return status;
        }
        return {};
    }

  private:
    std::vector<std::unique_ptr<const PostProcessor>> steps_;
};

// `id_end` is exclusive: with 100 ids, 99 is accepted and 100 is rejected.
Status check_id(uint32_t id, size_t id_end, std::string_view key, std::string_view where) {
    if (id < id_end) return {};
    return fail("{}: field `{}`: id {} is beyond the vocabulary of {} ids", where, key, id, id_end);
}

// Reads a field of the form [token, id], text first, and rejects ids outside the vocabulary at
// load time.
Result<SpecialToken> parse_special(const json& spec, std::string_view key, std::string_view where,
                                   size_t id_end) {
    auto field = json_fields::require(spec, key, where);
    if (!field) return std::unexpected(field.error());
    const json& pair = **field;
    std::optional<uint32_t> id;
    // The shape is tested before indexing. `id` stays empty for anything but a two-element array,
    // which also keeps the next check from reaching pair[0] on another kind of value.
    if (pair.is_array() && pair.size() == 2) id = json_fields::whole_number<uint32_t>(pair[1]);
    if (!id || !pair[0].is_string()) return fail("{}: invalid field `{}`", where, key);
    if (auto status = check_id(*id, id_end, key, where); !status) {
        return std::unexpected(status.error());
    }
    return SpecialToken{pair[0].get<std::string>(), *id};
}

Result<std::unique_ptr<const PostProcessor>> parse_classifier(const json& spec,
                                                              ClassifierProcessor::Style style,
                                                              size_t id_end) {
    bool roberta = style == ClassifierProcessor::Style::roberta;
    std::string_view where = roberta ? "RobertaProcessing" : "BertProcessing";
    auto cls = parse_special(spec, "cls", where, id_end);
    auto sep = parse_special(spec, "sep", where, id_end);
    // Both options default to on for RoBERTa and off for BERT.
    auto trim = json_fields::optional(spec, "trim_offsets", roberta, where);
    auto prefix = json_fields::optional(spec, "add_prefix_space", roberta, where);
    // Must come before the dereferences below. It covers all four fields, so each of them holds a
    // value from here on.
    if (auto status = json_fields::first_error(cls, sep, trim, prefix); !status) {
        return std::unexpected(status.error());
    }
    // For BERT, trimming stays off even if the spec sets `trim_offsets` to true.
    return std::make_unique<ClassifierProcessor>(style, std::move(*cls), std::move(*sep),
                                                 roberta && *trim, *prefix);
}

// Turns the JSON list into parts in the same order. Special token names are only recorded here;
// whether they exist is checked by the caller, once the templates have been read.
Result<std::vector<TemplateProcessor::Part>> parse_template(const json& parts,
                                                            std::string_view where) {
    if (!parts.is_array()) return fail("{}: a template is not a list", where);
    std::vector<TemplateProcessor::Part> result;
    for (const auto& part : parts) {
        bool is_sequence = part.is_object() && part.contains("Sequence");
        bool is_special = part.is_object() && part.contains("SpecialToken");
        if (!is_sequence && !is_special)
            return fail("{}: invalid template piece {}", where, part.dump());
        // If a piece has both keys, it is treated as a sequence.
        const json& body = is_sequence ? part["Sequence"] : part["SpecialToken"];
        auto id = json_fields::required<std::string>(body, "id", where);
        auto type_id = json_fields::optional<uint32_t>(body, "type_id", 0, where);
        if (auto status = json_fields::first_error(id, type_id); !status) {
            return std::unexpected(status.error());
        }
        if (is_sequence && *id != "A" && *id != "B") {
            return fail("{}: unknown sequence '{}'", where, *id);
        }
        // A special token named "B" also gets index 1 here, which has no effect because the index
        // is read only for sequences.
        result.push_back({is_sequence, is_sequence ? std::string() : *id,
                          static_cast<size_t>(*id == "B" ? 1 : 0), *type_id});
    }
    return result;
}

Result<std::unique_ptr<const PostProcessor>> parse_template_processing(const json& spec,
                                                                       size_t id_end) {
    constexpr std::string_view where = "TemplateProcessing";
    std::map<std::string, TemplateProcessor::Special, std::less<>> specials;
    auto tokens = spec.find("special_tokens");
    // The table may be absent; that becomes an error only if a template names a special token.
    if (tokens != spec.end() && tokens->is_object()) {
        for (const auto& [name, body] : tokens->items()) {
            auto ids = json_fields::required<std::vector<uint32_t>>(body, "ids", where);
            auto texts = json_fields::required<std::vector<std::string>>(body, "tokens", where);
            if (auto status = json_fields::first_error(ids, texts); !status) {
                return std::unexpected(status.error());
            }
            if (ids->size() != texts->size()) {
                return fail("{}: special token '{}' has mismatched ids and tokens", where, name);
            }
            for (uint32_t id : *ids) {
                if (auto status = check_id(id, id_end, "ids", where); !status) {
                    return std::unexpected(status.error());
                }
            }
            // Moved only after the length and id checks, which still read both lists. The key is
            // the name that template pieces refer to.
            specials[name] = {std::move(*ids), std::move(*texts)};
        }
    }
    auto single_field = json_fields::require(spec, "single", where);
    if (!single_field) return std::unexpected(single_field.error());
    auto single = parse_template(**single_field, where);
    if (!single) return std::unexpected(single.error());
    std::vector<TemplateProcessor::Part> pair;
    // A missing or null pair template leaves the part list empty.
    if (auto it = spec.find("pair"); it != spec.end() && !it->is_null()) {
        auto parsed = parse_template(*it, where);
        if (!parsed) return std::unexpected(parsed.error());
        pair = std::move(*parsed);
    }
    // Checks both templates against the finished table. The processor's own lookups throw on an
    // unknown name, so this turns such a spec into a load error instead of an exception while
    // encoding.
    for (const auto* parts : {&*single, &pair}) {
        for (const auto& part : *parts) {
            if (!part.is_sequence && !specials.contains(part.special)) {
                return fail("{}: missing special token '{}'", where, part.special);
            }
        }
    }
    return std::make_unique<TemplateProcessor>(std::move(*single), std::move(pair),
                                               std::move(specials));
}

}  // namespace

// Picks the processor by exact type name. `id_end` is handed down, through nested sequences as
// well, so that every special token id in the spec is checked against the same vocabulary size.
Result<std::unique_ptr<const PostProcessor>> parse_post_processor(const json& spec, size_t id_end) {
    std::string type = json_fields::type_of(spec);
    if (type == "TemplateProcessing") return parse_template_processing(spec, id_end);
    if (type == "BertProcessing") {
        return parse_classifier(spec, ClassifierProcessor::Style::bert, id_end);
    }
    if (type == "RobertaProcessing") {
        return parse_classifier(spec, ClassifierProcessor::Style::roberta, id_end);
    }
    if (type == "ByteLevel") {
        auto trim = json_fields::optional(spec, "trim_offsets", true, "ByteLevel post-processor");
        auto prefix =
            json_fields::optional(spec, "add_prefix_space", true, "ByteLevel post-processor");
        if (auto status = json_fields::first_error(trim, prefix); !status) {
            return std::unexpected(status.error());
        }
        return std::make_unique<ByteLevelProcessor>(*trim, *prefix);
    }
    if (type == "Sequence") {
        auto items = json_fields::require(spec, "processors", "Sequence post-processor");
        if (!items) return std::unexpected(items.error());
        if (!(*items)->is_array()) {
            return fail("Sequence post-processor: field `processors` is not a list");
        }
        std::vector<std::unique_ptr<const PostProcessor>> steps;
        for (const auto& item : **items) {
            // Recursive, so sequences may nest; the first invalid item fails the whole list.
            auto step = parse_post_processor(item, id_end);
            if (!step) return std::unexpected(step.error());
            steps.push_back(std::move(*step));
        }
        return std::make_unique<SequenceProcessor>(std::move(steps));
    }
    if (type.empty()) return fail("post-processor: missing field `type`");
    return fail("unknown post-processor type '{}'", type);
}

}  // namespace app_lib::tokenizer
