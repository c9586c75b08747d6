// The configuration of a BERT or XLM-RoBERTa model, read from the model's
// config.json in the model hub's JSON form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "lib/error.h"

namespace app_lib::ml {

enum class HiddenActivation { GeluErf, GeluTanh, Silu };

struct BertConfig {
    size_t vocab_size = 0;
    size_t hidden_size = 0;
    size_t num_hidden_layers = 0;
    size_t num_attention_heads = 0;
    size_t intermediate_size = 0;
    size_t max_position_embeddings = 512;
    size_t type_vocab_size = 2;
    float layer_norm_eps = 1e-12f;
    HiddenActivation hidden_act = HiddenActivation::GeluErf;
    uint32_t pad_token_id = 0;
    // Outputs of a sequence classifier: "num_labels", else the size of "id2label", else 2.
    size_t num_labels = 2;

    size_t head_dim() const { return hidden_size / num_attention_heads; }
};

// Missing optional keys take the defaults above; the five sizes are required.
Result<BertConfig> parse_bert_config(std::string_view json_text);
Result<BertConfig> read_bert_config(const std::filesystem::path& path);

}  // namespace app_lib::ml
