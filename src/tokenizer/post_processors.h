// Post-processors: add the model's special tokens around the encoded text (or pair) and set
// the type ids.
#pragma once
#include <nlohmann/json.hpp>

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "tokenizer/encoding.h"

namespace app_lib::tokenizer {

class PostProcessor {
  public:
    virtual ~PostProcessor() = default;
    // Number of special tokens added to a single text or to a pair.
    virtual size_t added_tokens(bool is_pair) const = 0;
    // Rewrites the encodings of the text (and of the pair's second text), given the texts they
    // were made from; the caller joins whatever remains in order.
    virtual Status process(std::vector<Encoding>& encodings,
                           std::span<const std::string_view> texts,
                           bool add_special_tokens) const = 0;
};

// Special-token ids must lie below `id_end`, the size of the tokenizer's vocabulary.
Result<std::unique_ptr<const PostProcessor>> parse_post_processor(const nlohmann::json& spec,
                                                                  size_t id_end);

}  // namespace app_lib::tokenizer
