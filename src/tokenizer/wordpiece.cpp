// WordPiece: greedy longest-match-first over the vocabulary, continuation pieces carrying a
// prefix ("##"); a word that cannot be covered becomes the unknown token.
#include <string>

#include "tokenizer/json_fields.h"
#include "tokenizer/models.h"
#include "tokenizer/unicode.h"

namespace app_lib::tokenizer {
namespace {

// Splits one word into vocabulary pieces. From each start position it tries the whole rest of the
// word, shortens it from the end one character at a time until the vocabulary knows it, then goes
// on behind the match. A word ends up either fully covered by pieces or as a single unknown token,
// never as a mixture. parse_wordpiece reads the vocabulary and the three settings from the model's
// JSON and hands them over; tokenizing does not change them.
class WordPiece final : public VocabularyModel {
  public:
    WordPiece(Vocabulary vocab, std::string unk_token, std::string prefix, size_t max_chars)
        : VocabularyModel(std::move(vocab)),
          unk_token_(std::move(unk_token)),
          prefix_(std::move(prefix)),
          max_chars_(max_chars) {}

    // Appends to `out` and leaves the tokens already there alone. An empty word adds nothing and
    // succeeds.
    Status tokenize(std::string_view word, std::vector<Token>& out) const override {
        size_t chars = 0;
        for (size_t pos = 0; pos < word.size(); ++chars) {
            pos += unicode::char_len(static_cast<unsigned char>(word[pos]));
        }
        // The limit counts characters, not bytes: with the default of 100, a word of 100 two-byte
        // characters is still split although it has 200 bytes.
        if (chars > max_chars_) return push_unknown(word, out);
        size_t first = out.size();
        // One buffer per thread keeps its capacity between calls, and concurrent calls on the same
        // const model do not share it.
        thread_local std::string candidate;
        for (size_t start = 0; start < word.size();) {
            size_t end = word.size();
            std::optional<uint32_t> found;
            while (start < end) {
                candidate.clear();
                // With "play" and "##ing" as the only fitting entries, "playing" first matches at
                // bytes 0 to 4, then "##ing" is looked up for bytes 4 to 7.
                if (start > 0) candidate += prefix_;
                candidate += word.substr(start, end - start);
                found = vocab_.id(candidate);
                if (found) break;
                // Drop the last character of the candidate.
                size_t last = end - 1;
                // UTF-8 continuation bytes look like 10xxxxxx, so the cut moves back to the
                // character's first byte. For "café", 5 bytes long, `last` goes from 4 to 3 and
                // the next candidate is "caf".
                while (last > start && (static_cast<unsigned char>(word[last]) & 0xC0) == 0x80) {
                    --last;
                }
                end = last;
            }
            if (!found) {
                // Drops the pieces this word has already added; `first` keeps those of earlier
                // words.
                out.resize(first);
                return push_unknown(word, out);
            }
            // The offsets are bytes of the word and leave the prefix out, while the text includes
            // it.
            out.push_back(Token{*found, candidate, start, end});
            start = end;
        }
        return {};
    }

  private:
    std::string unk_token_;
    std::string prefix_;
    size_t max_chars_;

    Status push_unknown(std::string_view word, std::vector<Token>& out) const {
        // Looked up only when needed, so a vocabulary without the unknown token fails at the first
        // word it cannot cover, not at loading.
        auto id = vocab_.id(unk_token_);
        if (!id) return fail("WordPiece: unknown token '{}' is not in the vocabulary", unk_token_);
        out.push_back(Token{*id, unk_token_, 0, word.size()});
        return {};
    }
};

}  // namespace

Result<std::unique_ptr<const Model>> parse_wordpiece(const nlohmann::json& spec,
                                                     size_t added_count) {
    constexpr std::string_view where = "WordPiece model";
    auto vocab_field = json_fields::require(spec, "vocab", where);
    if (!vocab_field) return std::unexpected(vocab_field.error());
    auto vocab = Vocabulary::from_json(**vocab_field, where, added_count);
    if (!vocab) return std::unexpected(vocab.error());
    auto unk = json_fields::optional(spec, "unk_token", std::string("[UNK]"), where);
    auto prefix =
        json_fields::optional(spec, "continuing_subword_prefix", std::string("##"), where);
    auto max_chars = json_fields::optional<size_t>(spec, "max_input_chars_per_word", 100, where);
    // Only a missing or unusable vocabulary has stopped the parse before this point; the three
    // settings are all read first, then their errors are passed on in this order.
    if (!unk) return std::unexpected(unk.error());
    if (!prefix) return std::unexpected(prefix.error());
    if (!max_chars) return std::unexpected(max_chars.error());
    return std::make_unique<WordPiece>(std::move(*vocab), std::move(*unk), std::move(*prefix),
                                       *max_chars);
}

}  // namespace app_lib::tokenizer
