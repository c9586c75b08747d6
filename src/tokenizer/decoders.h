// Decoders: turn a list of token texts back into text, step by step over the list.
#pragma once
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "lib/error.h"

namespace app_lib::tokenizer {

class Decoder {
public:
    virtual ~Decoder() = default;
    // Rewrites the token texts; the final text is their concatenation.
    virtual void decode_chain(std::vector<std::string>& tokens) const = 0;
};

Result<std::unique_ptr<const Decoder>> parse_decoder(const nlohmann::json& spec);

}  // namespace app_lib::tokenizer
