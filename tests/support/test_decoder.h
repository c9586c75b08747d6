// Generator of Qwen2 decoders with random weights, for tests and benchmarks:
// GGUF files with the decoder's typed metadata, and conversions between the
// GGUF and hub namings (hub folders: support/decoder_folder.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/error.h"
#include "ml/qwen2_config.h"
#include "support/decoder_folder.h"
#include "support/published_model_files.h"
#include "support/test_model_files.h"

namespace app_lib::test {

struct TestDecoderSpec {
    ml::Qwen2Config config{.vocab_size = 96,
                           .hidden_size = 64,
                           .intermediate_size = 96,
                           .num_hidden_layers = 2,
                           .num_attention_heads = 4,
                           .num_key_value_heads = 2,
                           .max_position_embeddings = 48,
                           .rms_norm_eps = 1e-6f,
                           .rope_theta = 10000.0f,
                           .tie_word_embeddings = false};
    // Types of the attention and feed-forward matrices; the value and down
    // projections may take another, as in the usual mixed quantizations.
    ml::DType matrix_dtype = ml::DType::F32;
    ml::DType value_down_dtype = ml::DType::F32;
    ml::DType embedding_dtype = ml::DType::F32;
    // Where set, the type of each matrix from its GGUF name (without the
    // layer's prefix, "attn_v.weight"), its layer (0 for the embedding and the
    // output) and its width, in place of the three above: a file's own mix.
    std::function<ml::DType(std::string_view name, size_t layer, size_t columns)> matrix_type;
    std::optional<ml::DType> output_dtype;  // matrix_dtype when unset
    // llama.cpp's K_M mixes: value_down_dtype only on the layers its use_more_bits
    // picks (the first and last eighth, and every third between), matrix_dtype on
    // the others.
    bool more_bits_layers = false;
    uint64_t seed = 1;
};

// The registry's GGUF files as published, in llama.cpp's Q4_K_M mix: the 3B
// (36 layers, hidden 2048, 16 heads, 2 key/value heads, feed-forward 11008,
// vocabulary 151936, output tied to a Q6_K embedding) and the 7B (28 layers,
// hidden 3584, 28 heads, 4 key/value heads, feed-forward 18944, vocabulary
// 152064, a Q6_K output of its own); and the 0.5B shape (24 layers, hidden 896,
// 14 heads, 2 key/value heads, feed-forward 4864) in 32-element block types.
TestDecoderSpec decoder_3b_shape();
TestDecoderSpec decoder_7b_shape();
TestDecoderSpec decoder_half_b_shape();
// llama.cpp's use_more_bits: whether a K_M mix gives layer `layer` of `layers` more bits.
bool more_bits_layer(size_t layer, size_t layers);

// The tensors of llama.cpp's qwen2 conversion (no "output.weight" when the
// config ties it), and random weights of them.
TensorTable decoder_tensor_table(const TestDecoderSpec& spec);
std::vector<NamedTensor> random_decoder_tensors(const TestDecoderSpec& spec);
// The metadata of llama.cpp's qwen2 conversion: general.*, the qwen2.* values of
// the config and, with a tokenizer.json, its tokenizer.ggml.* form and the chat
// template.
GgufMetadata decoder_gguf_metadata(const ml::Qwen2Config& config,
                                   const nlohmann::ordered_json& tokenizer = nullptr);
Status write_decoder_gguf(const std::filesystem::path& path, const ml::Qwen2Config& config,
                          const std::vector<NamedTensor>& gguf_tensors,
                          const nlohmann::ordered_json& tokenizer = nullptr);

// Hub names to GGUF names and back, for a model of `layers` layers; tensors of
// other names are dropped.
std::vector<NamedTensor> renamed_to_gguf(const std::vector<NamedTensor>& hub_tensors,
                                         size_t layers);
std::vector<NamedTensor> renamed_to_hub(const std::vector<NamedTensor>& gguf_tensors,
                                        size_t layers);

}  // namespace app_lib::test
