// Models: turn one word (a pre-tokenized piece) into tokens of the vocabulary.
#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/error.h"
#include "tokenizer/pre_tokenized_string.h"

namespace app_lib::tokenizer {

// Hash that lets string-keyed maps be searched with a string_view, without a copy.
struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using TokenIds = std::unordered_map<std::string, uint32_t, StringHash, std::equal_to<>>;

class Model {
  public:
    virtual ~Model() = default;
    // Appends the tokens of `word` (offsets are bytes of `word`).
    virtual Status tokenize(std::string_view word, std::vector<Token>& out) const = 0;
    virtual std::optional<uint32_t> token_to_id(std::string_view token) const = 0;
    virtual std::optional<std::string_view> id_to_token(uint32_t id) const = 0;
    virtual size_t vocab_size() const = 0;
    // One past the largest id of the vocabulary.
    virtual size_t id_end() const = 0;
};

// Builds the model a tokenizer.json "model" object describes. Ids of the vocabulary may leave
// gaps only for the `added_tokens` of the file, so each id is below the number of entries plus
// `added_count`: an absurd id fails the load instead of sizing the tables.
Result<std::unique_ptr<const Model>> parse_model(const nlohmann::json& spec, size_t added_count);

// Model kinds, each in its own file.
Result<std::unique_ptr<const Model>> parse_bpe(const nlohmann::json& spec, size_t added_count);
Result<std::unique_ptr<const Model>> parse_wordpiece(const nlohmann::json& spec,
                                                     size_t added_count);
Result<std::unique_ptr<const Model>> parse_unigram(const nlohmann::json& spec);

// A vocabulary in both directions, shared by the models that keep a token-to-id map.
class Vocabulary {
  public:
    static Result<Vocabulary> from_json(const nlohmann::json& vocab, std::string_view where,
                                        size_t added_count);
    void add(std::string token, uint32_t id);
    std::optional<uint32_t> id(std::string_view token) const {
        auto it = ids_.find(token);
        return it == ids_.end() ? std::nullopt : std::optional<uint32_t>(it->second);
    }
    std::optional<std::string_view> token(uint32_t id) const {
        if (id >= tokens_.size() || !present_[id]) return std::nullopt;
        return tokens_[id];
    }
    size_t size() const { return ids_.size(); }
    size_t id_end() const { return tokens_.size(); }

  private:
    TokenIds ids_;
    std::vector<std::string> tokens_;
    std::vector<bool> present_;
};

// A model whose lookups are those of its token-to-id vocabulary (BPE, WordPiece).
class VocabularyModel : public Model {
  public:
    explicit VocabularyModel(Vocabulary vocab) : vocab_(std::move(vocab)) {}
    std::optional<uint32_t> token_to_id(std::string_view token) const final {
        return vocab_.id(token);
    }
    std::optional<std::string_view> id_to_token(uint32_t id) const final {
        return vocab_.token(id);
    }
    size_t vocab_size() const final { return vocab_.size(); }
    size_t id_end() const final { return vocab_.id_end(); }

  protected:
    Vocabulary vocab_;
};

}  // namespace app_lib::tokenizer
