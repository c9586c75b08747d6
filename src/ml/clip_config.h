// Shapes of the CLIP dual encoder: a text transformer and a vision transformer,
// each projected into one shared space. The program runs the ViT-B/32 preset;
// tests and benchmarks build smaller shapes of the same architecture.
#pragma once

#include <cstddef>

#include "lib/error.h"

namespace app_lib::ml {

struct ClipTowerConfig {
    size_t hidden_size = 0;
    size_t intermediate_size = 0;
    size_t num_layers = 0;
    size_t num_heads = 0;
    float layer_norm_eps = 1e-5f;

    size_t head_dim() const { return num_heads == 0 ? 0 : hidden_size / num_heads; }
};

struct ClipTextConfig : ClipTowerConfig {
    size_t vocab_size = 0;
    size_t max_positions = 0;
};

struct ClipVisionConfig : ClipTowerConfig {
    size_t channels = 3;
    size_t image_size = 0;
    size_t patch_size = 0;

    size_t patches_per_side() const { return patch_size == 0 ? 0 : image_size / patch_size; }
    // The class token, then one token per patch.
    size_t tokens() const { return 1 + patches_per_side() * patches_per_side(); }
    size_t patch_values() const { return channels * patch_size * patch_size; }
};

struct ClipConfig {
    ClipTextConfig text;
    ClipVisionConfig vision;
    size_t projection_dim = 0;
    float logit_scale_init = 2.6592f;

    // openai/clip-vit-base-patch32: quick GELU in both towers.
    static ClipConfig vit_b32();
    // Refuses shapes the forward pass cannot run (heads that do not divide the
    // width, patches that do not tile the image, ...).
    Status validate() const;
};

}  // namespace app_lib::ml
