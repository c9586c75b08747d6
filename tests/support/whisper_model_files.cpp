/*
 * Builds a complete Whisper model folder from nothing but a configuration and a seed. Tensors are
 * collected in memory first, encoder before decoder, then saved as safetensors, followed by the
 * JSON configuration and the tokenizer. The tensor shapes and the JSON come from the same
 * configuration, so a loader finds weights that match the sizes it reads.
 */
#include "support/whisper_model_files.h"

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/byte_level_tokenizer.h"
#include "support/test_model_files.h"

namespace app_lib::test {
namespace {

// Adds the model width to the random tensor collection, so that norms and attention blocks need
// only a name.
class WhisperTensors : public RandomTensors {
  public:
    WhisperTensors(uint64_t seed, size_t width) : RandomTensors(seed), width_(width) {}

    void norm(const std::string& name) { RandomTensors::norm(name, width_); }
    void attention(const std::string& name) {
        linear(name + ".q_proj", width_, width_);
        // The false drops the bias of the key projection; the other three projections keep theirs.
        linear(name + ".k_proj", width_, width_, false);
        linear(name + ".v_proj", width_, width_);
        linear(name + ".out_proj", width_, width_);
    }

  private:
    size_t width_;
};

}  // namespace

Status write_whisper_model(const std::filesystem::path& folder, const ml::WhisperConfig& config,
                           uint64_t seed) {
    std::filesystem::create_directories(folder);
    const size_t d = config.d_model;
    WhisperTensors t(seed, d);
    const std::string e = "model.encoder.", dec = "model.decoder.";
    // The scale shrinks with the root of the inputs feeding one output, kernel 3 times the input
    // channels, which keeps activations at a moderate size. With 80 mel bins it is 1.7 /
    // sqrt(240), about 0.11.
    t.add(e + "conv1.weight", {d, config.num_mel_bins, 3},
          1.7f / std::sqrt(3.0f * static_cast<float>(config.num_mel_bins)));
    t.add(e + "conv1.bias", {d}, 0.1f);
    // The second convolution takes d channels in, so at width 512 its scale is 1.7 / sqrt(1536),
    // about 0.043.
    t.add(e + "conv2.weight", {d, d, 3}, 1.7f / std::sqrt(3.0f * static_cast<float>(d)));
    t.add(e + "conv2.bias", {d}, 0.1f);
    t.add(e + "embed_positions.weight", {config.max_source_positions, d}, 0.5f);
    for (size_t i = 0; i < config.encoder_layers; ++i) {
        const std::string layer = fmt::format("{}layers.{}.", e, i);
        t.attention(layer + "self_attn");
        t.norm(layer + "self_attn_layer_norm");
        // The output width comes before the input width: fc1 widens d to the feed-forward size and
        // fc2 brings it back to d.
        t.linear(layer + "fc1", config.encoder_ffn_dim, d);
        t.linear(layer + "fc2", d, config.encoder_ffn_dim);
        t.norm(layer + "final_layer_norm");
    }
    t.norm(e + "layer_norm");
    t.add(dec + "embed_tokens.weight", {config.vocab_size, d}, 0.5f);
    t.add(dec + "embed_positions.weight", {config.max_target_positions, d}, 0.5f);
    for (size_t i = 0; i < config.decoder_layers; ++i) {
        const std::string layer = fmt::format("{}layers.{}.", dec, i);
        t.attention(layer + "self_attn");
        t.norm(layer + "self_attn_layer_norm");
        // Only decoder layers have this second attention block, with its own norm, between
        // self-attention and the feed-forward part.
        t.attention(layer + "encoder_attn");
        t.norm(layer + "encoder_attn_layer_norm");
        t.linear(layer + "fc1", config.decoder_ffn_dim, d);
        t.linear(layer + "fc2", d, config.decoder_ffn_dim);
        t.norm(layer + "final_layer_norm");
    }
    t.norm(dec + "layer_norm");
    // A failed write returns here, before config.json and tokenizer.json are created.
    if (auto written = write_safetensors(folder / "model.safetensors", t.tensors()); !written) {
        return written;
    }
    const nlohmann::json json_config = {{"model_type", "whisper"},
                                        {"vocab_size", config.vocab_size},
                                        {"num_mel_bins", config.num_mel_bins},
                                        {"d_model", d},
                                        {"encoder_layers", config.encoder_layers},
                                        {"encoder_attention_heads", config.encoder_attention_heads},
                                        {"encoder_ffn_dim", config.encoder_ffn_dim},
                                        {"decoder_layers", config.decoder_layers},
                                        {"decoder_attention_heads", config.decoder_attention_heads},
                                        {"decoder_ffn_dim", config.decoder_ffn_dim},
                                        {"max_source_positions", config.max_source_positions},
                                        {"max_target_positions", config.max_target_positions}};
    std::ofstream(folder / "config.json") << json_config.dump(2);
    const char* const specials[] = {"<|endoftext|>", "<|startoftranscript|>", "<|transcribe|>",
                                    "<|notimestamps|>"};
    std::ofstream(folder / "tokenizer.json")
        << byte_level_tokenizer_json(config.vocab_size, specials).dump();
    return {};
}

// Fields not set here, such as the two position limits, keep the defaults of WhisperConfig.
ml::WhisperConfig whisper_base_shape() {
    ml::WhisperConfig config;
    config.vocab_size = 51865;
    config.num_mel_bins = 80;
    config.d_model = 512;
    config.encoder_layers = config.decoder_layers = 6;
    config.encoder_attention_heads = config.decoder_attention_heads = 8;
    config.encoder_ffn_dim = config.decoder_ffn_dim = 2048;
    return config;
}

}  // namespace app_lib::test
