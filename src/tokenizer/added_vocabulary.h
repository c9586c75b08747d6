// Added tokens: texts that are cut out of the input whole (before or after normalization, as
// each token says) and never reach the model.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tokenizer/models.h"
#include "tokenizer/normalizers.h"
#include "tokenizer/piece_trie.h"
#include "tokenizer/pre_tokenized_string.h"

namespace app_lib::tokenizer {

struct AddedToken {
    std::string content;
    uint32_t id = 0;
    bool single_word = false;
    bool lstrip = false;
    bool rstrip = false;
    bool normalized = true;
    bool special = false;
};

class AddedVocabulary {
public:
    AddedVocabulary() = default;
    AddedVocabulary(std::vector<AddedToken> tokens, const Normalizer* normalizer);

    // Cuts out the tokens matched on the raw text, normalizes the rest piece by piece, then
    // cuts out the tokens matched on the normalized text.
    void extract_and_normalize(std::string_view text, const Normalizer* normalizer,
                               PreTokenizedString& out) const;

    std::optional<uint32_t> token_to_id(std::string_view content) const;
    std::optional<std::string_view> id_to_token(uint32_t id) const;
    bool is_special(std::string_view content) const;
    const std::vector<AddedToken>& tokens() const { return tokens_; }

private:
    // Tokens matched on one form of the text, with their trie over the (normalized) contents.
    struct Matcher {
        PieceTrie trie;
        std::vector<std::string> patterns;
        std::vector<size_t> token_index;  // per pattern, index into tokens_
        bool empty() const { return patterns.empty(); }
    };

    std::vector<AddedToken> tokens_;
    std::unordered_map<std::string, size_t, StringHash, std::equal_to<>> by_content_;
    std::unordered_map<uint32_t, size_t> by_id_;
    Matcher raw_;
    Matcher normalized_;

    void cut(const NormalizedString& text, const Matcher& matcher,
             std::vector<Piece>& out) const;
};

}  // namespace app_lib::tokenizer
