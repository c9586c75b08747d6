// The ViT-B/32 preset and the consistency checks of a CLIP shape.
#include "ml/clip_config.h"

namespace app_lib::ml {
namespace {

// Tests for zero before the division check, since the modulo by num_heads would otherwise divide
// by zero.
Status validate_tower(const ClipTowerConfig& tower, std::string_view name) {
    if (tower.hidden_size == 0 || tower.intermediate_size == 0 || tower.num_heads == 0) {
        return fail("CLIP {} tower has an empty shape", name);
    }
    // head_dim() rounds down, so a remainder would leave part of the width outside every head; 768
    // over 12 heads gives exactly 64.
    if (tower.hidden_size % tower.num_heads != 0) {
        return fail("CLIP {} tower width {} is not divisible by its {} heads", name,
                    tower.hidden_size, tower.num_heads);
    }
    return {};
}

}  // namespace

// Fields not set here keep their defaults, such as layer_norm_eps. Both towers get 64 values per
// head (512 / 8 and 768 / 12), and 224 / 32 gives 7 patches a side, so 1 + 49 = 50 vision tokens.
ClipConfig ClipConfig::vit_b32() {
    ClipConfig config;
    config.text.hidden_size = 512;
    config.text.intermediate_size = 2048;
    config.text.num_layers = 12;
    config.text.num_heads = 8;
    config.text.vocab_size = 49408;
    config.text.max_positions = 77;
    config.vision.hidden_size = 768;
    config.vision.intermediate_size = 3072;
    config.vision.num_layers = 12;
    config.vision.num_heads = 12;
    config.vision.channels = 3;
    config.vision.image_size = 224;
    config.vision.patch_size = 32;
    config.projection_dim = 512;
    return config;
}

// Stops at the first failure, text tower before vision.
Status ClipConfig::validate() const {
    if (auto checked = validate_tower(text, "text"); !checked) return checked;
    if (auto checked = validate_tower(vision, "vision"); !checked) return checked;
    if (text.vocab_size == 0 || text.max_positions == 0 || projection_dim == 0) {
        return fail("CLIP configuration has an empty vocabulary, position table or projection");
    }
    // The zero test on patch_size must stay ahead of the modulo.
    if (vision.channels == 0 || vision.patch_size == 0 || vision.image_size == 0 ||
        vision.image_size % vision.patch_size != 0) {
        return fail("CLIP image size {} is not a whole number of {}-pixel patches",
                    vision.image_size, vision.patch_size);
    }
    return {};
}

}  // namespace app_lib::ml
