// Tokenizer loaded from a tokenizer.json file: encodes texts and text pairs into token ids
// (with attention masks, type ids, byte offsets and token texts) and decodes ids back to text.
// Used by the model runners (text embedder, reranker, image-text model, captioner, speech
// model, language model). A loaded Tokenizer is immutable apart from its truncation and padding
// settings, and safe to use from several threads at once.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/error.h"
#include "tokenizer/encoding.h"

namespace app_lib::tokenizer {

enum class TruncationStrategy { longest_first, only_first, only_second };

// Tokens beyond the limit are dropped (no overflowing encodings are kept, so a stride given in
// tokenizer.json has no effect).
struct TruncationParams {
    size_t max_length = 512;
    TruncationStrategy strategy = TruncationStrategy::longest_first;
    // Side the tokens are dropped from.
    Side direction = Side::right;
};

struct PaddingParams {
    // Pad to this length, or to the longest encoding of the batch when empty.
    std::optional<size_t> fixed_length;
    Side direction = Side::right;
    std::optional<size_t> pad_to_multiple_of;
    uint32_t pad_id = 0;
    uint32_t pad_type_id = 0;
    std::string pad_token = "[PAD]";
};

// One input of a batch: a text, or a pair of texts.
struct EncodeInput {
    std::string_view first;
    std::optional<std::string_view> second;
};

class Tokenizer {
  public:
    static Result<Tokenizer> from_file(const std::filesystem::path& path);
    static Result<Tokenizer> from_json(std::string_view json_text);

    // Copies share the loaded components and keep their own truncation and padding.
    Tokenizer(const Tokenizer&);
    Tokenizer& operator=(const Tokenizer&);
    Tokenizer(Tokenizer&&) noexcept;
    Tokenizer& operator=(Tokenizer&&) noexcept;
    ~Tokenizer();

    // Settings from tokenizer.json until overridden; nullopt turns them off.
    Status set_truncation(std::optional<TruncationParams> params);
    void set_padding(std::optional<PaddingParams> params);
    const std::optional<TruncationParams>& truncation() const;
    const std::optional<PaddingParams>& padding() const;

    Result<Encoding> encode(std::string_view text, bool add_special_tokens) const;
    Result<Encoding> encode_pair(std::string_view first, std::string_view second,
                                 bool add_special_tokens) const;
    // Encodes on several threads; results are in input order, padded together.
    Result<std::vector<Encoding>> encode_batch(std::span<const EncodeInput> inputs,
                                               bool add_special_tokens) const;
    Result<std::vector<Encoding>> encode_batch(std::span<const std::string> texts,
                                               bool add_special_tokens) const;

    Result<std::string> decode(std::span<const uint32_t> ids, bool skip_special_tokens) const;

    // Added tokens first, then the model's vocabulary.
    std::optional<uint32_t> token_to_id(std::string_view token) const;
    std::optional<std::string> id_to_token(uint32_t id) const;
    size_t vocab_size(bool with_added_tokens = true) const;

  private:
    struct Components;
    static Result<Tokenizer> parse(std::string_view json_text);
    Tokenizer(std::shared_ptr<const Components> components,
              std::optional<TruncationParams> truncation, std::optional<PaddingParams> padding);

    std::shared_ptr<const Components> components_;
    std::optional<TruncationParams> truncation_;
    std::optional<PaddingParams> padding_;

    Result<Encoding> encode_input(const EncodeInput& input, bool add_special_tokens) const;
    Result<Encoding> encode_text(std::string_view text, int32_t sequence) const;
    Status truncate(std::vector<Encoding>& encodings, size_t max_length) const;
    void pad(std::span<Encoding> encodings) const;
    std::string decode_ids(std::span<const uint32_t> ids, bool skip_special_tokens) const;
};

}  // namespace app_lib::tokenizer
