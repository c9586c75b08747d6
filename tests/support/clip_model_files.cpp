#include "support/clip_model_files.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/test_model_files.h"

namespace app_lib::test {
namespace {

class ClipTensors : public RandomTensors {
  public:
    using RandomTensors::RandomTensors;

    void tower(const std::string& prefix, const ml::ClipTowerConfig& config) {
        const size_t h = config.hidden_size;
        for (size_t i = 0; i < config.num_layers; ++i) {
            const std::string layer = fmt::format("{}encoder.layers.{}.", prefix, i);
            for (const char* part : {"q_proj", "k_proj", "v_proj", "out_proj"}) {
                linear(layer + "self_attn." + part, h, h);
            }
            norm(layer + "layer_norm1", h);
            linear(layer + "mlp.fc1", config.intermediate_size, h);
            linear(layer + "mlp.fc2", h, config.intermediate_size);
            norm(layer + "layer_norm2", h);
        }
    }
};

}  // namespace

Status write_clip_model(const std::filesystem::path& path, const ml::ClipConfig& config,
                        uint64_t seed) {
    const ml::ClipTextConfig& text = config.text;
    const ml::ClipVisionConfig& vision = config.vision;
    ClipTensors t(seed);
    t.add("text_model.embeddings.token_embedding.weight", {text.vocab_size, text.hidden_size},
          0.5f);
    t.add("text_model.embeddings.position_embedding.weight", {text.max_positions, text.hidden_size},
          0.5f);
    t.tower("text_model.", text);
    t.norm("text_model.final_layer_norm", text.hidden_size);
    t.linear("text_projection", config.projection_dim, text.hidden_size, false);
    const size_t h = vision.hidden_size, p = vision.patch_size;
    t.add("vision_model.embeddings.class_embedding", {h}, 0.5f);
    t.add("vision_model.embeddings.patch_embedding.weight", {h, vision.channels, p, p},
          1.7f / std::sqrt(static_cast<float>(vision.patch_values())));
    t.add("vision_model.embeddings.position_embedding.weight", {vision.tokens(), h}, 0.5f);
    t.norm("vision_model.pre_layrnorm", h);
    t.tower("vision_model.", vision);
    t.norm("vision_model.post_layernorm", h);
    t.linear("visual_projection", config.projection_dim, h, false);
    t.add("logit_scale", {}, 0.0f, config.logit_scale_init);
    return write_safetensors(path, t.tensors());
}

ml::ClipConfig small_clip_config(size_t vocab_size) {
    ml::ClipConfig config = ml::ClipConfig::vit_b32();
    for (ml::ClipTowerConfig* tower : {static_cast<ml::ClipTowerConfig*>(&config.text),
                                       static_cast<ml::ClipTowerConfig*>(&config.vision)}) {
        tower->hidden_size = 32;
        tower->intermediate_size = 64;
        tower->num_layers = 2;
        tower->num_heads = 2;
    }
    config.text.vocab_size = vocab_size;
    config.projection_dim = 512;
    return config;
}

}  // namespace app_lib::test
