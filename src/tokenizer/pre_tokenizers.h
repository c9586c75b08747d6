// Pre-tokenizers: cut the normalized pieces into the words the model tokenizes one by one.
#pragma once
#include <nlohmann/json.hpp>

#include <memory>

#include "lib/error.h"
#include "tokenizer/pre_tokenized_string.h"

namespace app_lib::tokenizer {

class PreTokenizer {
public:
    virtual ~PreTokenizer() = default;
    virtual void pre_tokenize(PreTokenizedString& text) const = 0;
};

// Builds the pre-tokenizer a tokenizer.json "pre_tokenizer" object describes.
Result<std::unique_ptr<const PreTokenizer>> parse_pre_tokenizer(const nlohmann::json& spec);

// The GPT-2 word pattern that ByteLevel splits with when it uses its own regex.
inline constexpr std::string_view kByteLevelPattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

}  // namespace app_lib::tokenizer
