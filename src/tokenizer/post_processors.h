// Post-processors: add the model's special tokens around the encoded text (or pair) and set
// the type ids.
#pragma once
#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

#include "lib/error.h"
#include "tokenizer/encoding.h"

namespace app_lib::tokenizer {

class PostProcessor {
public:
    virtual ~PostProcessor() = default;
    // Number of special tokens added to a single text or to a pair.
    virtual size_t added_tokens(bool is_pair) const = 0;
    // Rewrites the encodings of the text (and of the pair's second text); the caller joins
    // whatever remains in order.
    virtual Status process(std::vector<Encoding>& encodings, bool add_special_tokens) const = 0;
};

Result<std::unique_ptr<const PostProcessor>> parse_post_processor(const nlohmann::json& spec);

}  // namespace app_lib::tokenizer
