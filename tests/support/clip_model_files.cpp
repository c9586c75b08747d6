/*
 * Fills a CLIP config's tensor list with values drawn from a seed and saves it, and derives a
 * small config from the ViT-B/32 one.
 */
#include "support/clip_model_files.h"

#include "support/published_model_files.h"

namespace app_lib::test {

Status write_clip_model(const std::filesystem::path& path, const ml::ClipConfig& config,
                        uint64_t seed) {
    return write_safetensors(path, clip_tensors(config).materialize(seed));
}

ml::ClipConfig small_clip_config(size_t vocab_size) {
    ml::ClipConfig config = ml::ClipConfig::vit_b32();
    // The casts give both towers one pointer type, so one loop shrinks them alike. The hidden size
    // must divide by the heads: 32 / 2 is 16 per head.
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
