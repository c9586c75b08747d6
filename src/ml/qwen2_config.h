// The hyper-parameters of a Qwen2 decoder-only transformer, from a model's
// config.json (the hub's JSON form) or from a loader of another format, and the
// check that the forward step can run with them.
#pragma once

#include <cstddef>
#include <string_view>

#include "lib/error.h"

namespace app_lib::ml {

struct Qwen2Config {
    size_t vocab_size = 0;
    size_t hidden_size = 0;
    size_t intermediate_size = 0;
    size_t num_hidden_layers = 0;
    size_t num_attention_heads = 0;
    size_t num_key_value_heads = 0;
    size_t max_position_embeddings = 0;  // positions the rotary tables cover
    float rms_norm_eps = 1e-6f;
    float rope_theta = 10000.0f;
    bool tie_word_embeddings = false;

    size_t head_dim() const { return hidden_size / num_attention_heads; }
};

// Refuses what the forward step cannot run: a head count or key/value head count
// of 0, a key/value head count that does not divide the head count, a hidden size
// that is not a whole number of heads, an odd head size, no context.
Status check_qwen2_config(const Qwen2Config& config);

// Missing optional keys take the defaults above ("num_key_value_heads" defaults
// to the head count); the result has passed check_qwen2_config.
Result<Qwen2Config> parse_qwen2_config(std::string_view json_text);

}  // namespace app_lib::ml
