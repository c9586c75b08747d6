// The decoder types of tokenizer.json.
#include "tokenizer/decoders.h"

#include <string_view>

#include "lib/utf8.h"
#include "tokenizer/byte_level.h"
#include "tokenizer/json_fields.h"
#include "tokenizer/pattern.h"
#include "tokenizer/unicode.h"

namespace app_lib::tokenizer {
namespace {

using json_fields::json;

// Replaces from left to right and resumes behind the inserted text, so the result is not scanned
// again: replacing " ." with "." turns two spaces and a dot into one space and a dot. An empty
// `from` would match at every position, hence the early return.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Runs its steps in order on the same list, so each one sees what the step before left. A step
// that joins the list into one string therefore changes what "first token" and "each token" mean
// for the steps after it.
class SequenceDecoder final : public Decoder {
  public:
    explicit SequenceDecoder(std::vector<std::unique_ptr<const Decoder>> steps)
        : steps_(std::move(steps)) {}
    void decode_chain(std::vector<std::string>& tokens) const override {
        for (const auto& step : steps_) step->decode_chain(tokens);
    }

  private:
    std::vector<std::unique_ptr<const Decoder>> steps_;
};

// Byte-alphabet characters back to bytes; the joined bytes are read as UTF-8 with invalid
// sequences replaced.
class ByteLevelDecoder final : public Decoder {
  public:
    void decode_chain(std::vector<std::string>& tokens) const override {
        // Bytes of all tokens are gathered before UTF-8 is read, because one character may be
        // spread over several tokens.
        std::string bytes;
        for (const auto& token : tokens) {
            // Remembers where this token begins, so that its bytes can be taken back if a later
            // character turns out to be outside the alphabet.
            size_t mark = bytes.size();
            bool mapped = true;
            for (size_t pos = 0; pos < token.size();) {
                char32_t cp;
                pos += unicode::decode(token, pos, cp);
                // For example U+0120 stands for the space byte 0x20: the 33 bytes 0x00 to 0x20 are
                // mapped to U+0100 to U+0120.
                int b = byte_level::char_byte(cp);
                if (b < 0) {
                    mapped = false;
                    break;
                }
                bytes.push_back(static_cast<char>(b));
            }
            if (!mapped) {
                // One foreign character makes the whole token literal: the bytes mapped so far are
                // dropped and the token's own text is added, so no token ends up half converted.
                bytes.resize(mark);
                bytes += token;
            }
        }
        std::string text;
        utf8::append_lossy(text, bytes);
        // Leaves exactly one string, even for an empty list.
        tokens.assign(1, std::move(text));
    }
};

// Glues continuation tokens to the word before them and puts a space before the others: "play",
// "##ing", "now" becomes "play", "ing", " now". The first token gets neither treatment, so it
// keeps a prefix it may have.
class WordPieceDecoder final : public Decoder {
  public:
    WordPieceDecoder(std::string prefix, bool cleanup)
        : prefix_(std::move(prefix)), cleanup_(cleanup) {}
    void decode_chain(std::vector<std::string>& tokens) const override {
        for (size_t i = 0; i < tokens.size(); ++i) {
            std::string& token = tokens[i];
            if (i != 0) {
                if (token.starts_with(prefix_)) {
                    token.erase(0, prefix_.size());
                } else {
                    token.insert(token.begin(), ' ');
                }
            }
            // Runs after the space has been inserted, since the rules look for it: a second token
            // "." becomes " ." and then "." again.
            if (cleanup_) clean_up(token);
        }
    }

  private:
    std::string prefix_;
    bool cleanup_;

    // Applies the rules in table order to one token at a time, so a pattern split across two
    // tokens is not found.
    static void clean_up(std::string& token) {
        static constexpr std::pair<std::string_view, std::string_view> kRules[] = {
            {" .", "."},   {" ?", "?"},     {" !", "!"},    {" ,", ","},
            {" ' ", "'"},  {" n't", "n't"}, {" 'm", "'m"},  {" do not", " don't"},
            {" 's", "'s"}, {" 've", "'ve"}, {" 're", "'re"}};
        for (auto [from, to] : kRules) replace_all(token, from, to);
    }
};

// Turns the replacement character back into spaces: "▁Hello", "▁world" becomes "Hello", " world".
// With strip_first_ set, every occurrence in the first token is removed, not just a leading one.
class MetaspaceDecoder final : public Decoder {
  public:
    MetaspaceDecoder(std::string replacement, bool strip_first)
        : replacement_(std::move(replacement)), strip_first_(strip_first) {}
    void decode_chain(std::vector<std::string>& tokens) const override {
        for (size_t i = 0; i < tokens.size(); ++i) {
            replace_all(tokens[i], replacement_, i == 0 && strip_first_ ? "" : " ");
        }
    }

  private:
    std::string replacement_;
    bool strip_first_;
};

// The suffix marks the end of a word, so it becomes a space, except in the last token, where it is
// removed: "hel", "lo</w>", "you</w>" gives "hel", "lo ", "you".
class BpeSuffixDecoder final : public Decoder {
  public:
    explicit BpeSuffixDecoder(std::string suffix) : suffix_(std::move(suffix)) {}
    void decode_chain(std::vector<std::string>& tokens) const override {
        for (size_t i = 0; i < tokens.size(); ++i) {
            replace_all(tokens[i], suffix_, i + 1 == tokens.size() ? "" : " ");
        }
    }

  private:
    std::string suffix_;
};

// Runs of <0xNN> tokens become the text of their bytes, or one U+FFFD per byte when the run
// is not valid UTF-8.
class ByteFallbackDecoder final : public Decoder {
  public:
    void decode_chain(std::vector<std::string>& tokens) const override {
        std::vector<std::string> result;
        std::string pending;
        // Counts byte tokens, which is also the number of replacement characters an invalid run
        // produces.
        size_t pending_count = 0;
        auto flush = [&] {
            if (pending_count == 0) return;
            std::string checked;
            utf8::append_lossy(checked, pending);
            // The lossy copy equals the input only if nothing had to be replaced. Bytes E2 96 81
            // come out as one "▁", while E2 96 alone gives two U+FFFD; a single bad byte affects
            // its whole run.
            if (checked == pending) {
                result.push_back(std::move(pending));
            } else {
                for (size_t i = 0; i < pending_count; ++i) result.emplace_back("\xEF\xBF\xBD");
            }
            // pending may have been moved from, so it is cleared before the next run starts.
            pending.clear();
            pending_count = 0;
        };
        for (auto& token : tokens) {
            if (int byte = parse_byte_token(token); byte >= 0) {
                pending.push_back(static_cast<char>(byte));
                ++pending_count;
            } else {
                // An ordinary token ends the run, and the run's text has to come out before it to
                // keep the order.
                flush();
                result.push_back(std::move(token));
            }
        }
        // Emits a run that reaches the end of the list, which no ordinary token has closed.
        flush();
        tokens = std::move(result);
    }

  private:
    // Returns the byte value 0 to 255, or -1 for any other text. "<0x0A>" gives 0 * 16 + 10 = 10;
    // lower-case hex digits are accepted too.
    static int parse_byte_token(std::string_view token) {
        // The length is tested first, which makes the fixed positions 3 to 5 valid to read.
        if (token.size() != 6 || !token.starts_with("<0x") || token[5] != '>') return -1;
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        int high = hex(token[3]);
        int low = hex(token[4]);
        return high < 0 || low < 0 ? -1 : high * 16 + low;
    }
};

// Joins the list into a single string; an empty list becomes one empty string, so later steps
// still have a first token.
class FuseDecoder final : public Decoder {
  public:
    void decode_chain(std::vector<std::string>& tokens) const override {
        std::string joined;
        for (const auto& token : tokens) joined += token;
        tokens.assign(1, std::move(joined));
    }
};

// Removes up to `start` leading and `stop` trailing copies of one character from each token;
// the counts are bounded by the token, whatever the file asks.
class StripDecoder final : public Decoder {
  public:
    StripDecoder(std::string content, size_t start, size_t stop)
        : content_(std::move(content)), start_(start), stop_(stop) {}
    void decode_chain(std::vector<std::string>& tokens) const override {
        for (auto& token : tokens) {
            size_t begin = 0;
            // At the end of the token compare sees an empty rest, which differs from the non-empty
            // content, so the loop stops there even for a huge `start`.
            for (size_t i = 0; i < start_ && token.compare(begin, content_.size(), content_) == 0;
                 ++i) {
                begin += content_.size();
            }
            size_t end = token.size();
            // Requires a full copy between begin and end, so the tail never eats what the front
            // has taken: for the token " " with start and stop 1, begin and end both finish at 1
            // and the result is empty.
            for (size_t i = 0; i < stop_ && end >= begin + content_.size() &&
                               token.compare(end - content_.size(), content_.size(), content_) == 0;
                 ++i) {
                end -= content_.size();
            }
            token = token.substr(begin, end - begin);
        }
    }

  private:
    std::string content_;
    size_t start_;
    size_t stop_;
};

class ReplaceDecoder final : public Decoder {
  public:
    ReplaceDecoder(Pattern pattern, std::string content)
        : pattern_(std::move(pattern)), content_(std::move(content)) {}
    void decode_chain(std::vector<std::string>& tokens) const override {
        // Shared by all tokens to reuse its memory; it is not cleared here, so find_matches has to
        // refill it for each token.
        std::vector<MatchSpan> spans;
        for (auto& token : tokens) {
            pattern_.find_matches(token, spans);
            std::string replaced;
            // Rebuilds the token from its spans in order: matches give the content, taken
            // literally, and the stretches between them are copied. This needs spans that cover
            // the whole token.
            for (const auto& span : spans) {
                if (span.is_match) {
                    replaced += content_;
                } else {
                    replaced.append(token, span.start, span.end - span.start);
                }
            }
            token = std::move(replaced);
        }
    }

  private:
    Pattern pattern_;
    std::string content_;
};

Result<std::unique_ptr<const Decoder>> parse_metaspace(const json& spec) {
    constexpr std::string_view where = "Metaspace decoder";
    auto replacement = json_fields::optional(spec, "replacement", std::string("\u2581"), where);
    auto add_prefix_space = json_fields::optional(spec, "add_prefix_space", true, where);
    // Has to come before the scheme is read, because the scheme's default dereferences
    // add_prefix_space.
    if (auto status = json_fields::first_error(replacement, add_prefix_space); !status) {
        return std::unexpected(status.error());
    }
    // An explicit scheme wins over add_prefix_space, which only supplies the default: with
    // add_prefix_space false and no scheme the result is "never", and the first token keeps its
    // spaces.
    auto scheme = json_fields::optional(spec, "prepend_scheme",
                                        std::string(*add_prefix_space ? "always" : "never"), where);
    if (!scheme) return std::unexpected(scheme.error());
    // Any scheme other than "never" strips the first token.
    return std::make_unique<MetaspaceDecoder>(std::move(*replacement), *scheme != "never");
}

Result<std::unique_ptr<const Decoder>> parse_strip(const json& spec) {
    constexpr std::string_view where = "Strip decoder";
    auto content = json_fields::required<std::string>(spec, "content", where);
    auto start = json_fields::optional<size_t>(spec, "start", 0, where);
    auto stop = json_fields::optional<size_t>(spec, "stop", 0, where);
    if (auto status = json_fields::first_error(content, start, stop); !status) {
        return std::unexpected(status.error());
    }
    // One character, so that every step strips something.
    if (content->empty() || !utf8::is_valid(*content) ||
        unicode::char_len(static_cast<unsigned char>((*content)[0])) != content->size()) {
        return fail("{}: field `content` is not one character", where);
    }
    return std::make_unique<StripDecoder>(std::move(*content), *start, *stop);
}

}  // namespace

// Chooses the decoder by the `type` field and returns an error, never a null decoder, for a type
// it does not know. Optional fields fall back to the defaults given at each call.
Result<std::unique_ptr<const Decoder>> parse_decoder(const json& spec) {
    std::string type = json_fields::type_of(spec);
    if (type == "Sequence") {
        auto items = json_fields::require(spec, "decoders", "Sequence decoder");
        if (!items) return std::unexpected(items.error());
        if (!(*items)->is_array()) return fail("Sequence decoder: field `decoders` is not a list");
        std::vector<std::unique_ptr<const Decoder>> steps;
        for (const auto& item : **items) {
            // Calls itself for each item, so sequences may be nested; the first step that fails to
            // parse fails the whole sequence.
            auto step = parse_decoder(item);
            if (!step) return std::unexpected(step.error());
            steps.push_back(std::move(*step));
        }
        return std::make_unique<SequenceDecoder>(std::move(steps));
    }
    if (type == "ByteLevel") return std::make_unique<ByteLevelDecoder>();
    if (type == "ByteFallback") return std::make_unique<ByteFallbackDecoder>();
    if (type == "Fuse") return std::make_unique<FuseDecoder>();
    if (type == "Metaspace") return parse_metaspace(spec);
    if (type == "Strip") return parse_strip(spec);
    if (type == "WordPiece") {
        auto prefix = json_fields::optional(spec, "prefix", std::string("##"), "WordPiece decoder");
        auto cleanup = json_fields::optional(spec, "cleanup", true, "WordPiece decoder");
        if (auto status = json_fields::first_error(prefix, cleanup); !status) {
            return std::unexpected(status.error());
        }
        return std::make_unique<WordPieceDecoder>(std::move(*prefix), *cleanup);
    }
    if (type == "BPEDecoder") {
        auto suffix = json_fields::optional(spec, "suffix", std::string("</w>"), "BPEDecoder");
        if (!suffix) return std::unexpected(suffix.error());
        return std::make_unique<BpeSuffixDecoder>(std::move(*suffix));
    }
    if (type == "Replace") {
        auto pattern = parse_pattern(spec, "Replace decoder");
        auto content = json_fields::required<std::string>(spec, "content", "Replace decoder");
        // Both results are checked before either is dereferenced.
        if (auto status = json_fields::first_error(pattern, content); !status) {
            return std::unexpected(status.error());
        }
        return std::make_unique<ReplaceDecoder>(std::move(*pattern), std::move(*content));
    }
    // An empty type is reported as a missing field, apart from an unknown name, which is quoted in
    // the message.
    if (type.empty()) return fail("decoder: missing field `type`");
    return fail("unknown decoder type '{}'", type);
}

}  // namespace app_lib::tokenizer
