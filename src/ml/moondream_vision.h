// The vision side of Moondream 2: a vision transformer over square patches
// (each patch flattened channel by channel, its rows in order, then a linear
// embedding plus a learned position table), pre-norm blocks with a fused
// query-key-value projection and tanh-GELU feed-forward layers, a final layer
// norm, and a two-layer tanh-GELU projection into the text decoder's width.
//
// Weights are read with the names of the published GGUF conversion
// ("vision_encoder.encoder.model.visual.blocks.N.attn.qkv.weight",
// "vision_encoder.projection.mlp.fc1.weight", ...) and multiplied in the type
// the file stores them in, so a quantized file stays in its mapping.
#pragma once

#include <span>
#include <vector>

#include "ml/linear_layer.h"
#include "ml/model_weights.h"
#include "ml/moondream_config.h"
#include "ml/weight_product.h"

namespace app_lib::ml {

class MoondreamVision {
  public:
    static Result<MoondreamVision> load(const ModelWeights& weights,
                                        const MoondreamVisionConfig& config, size_t text_width);

    // pixels: channels × image_size × image_size values, planar. `embeddings`
    // receives one row of the decoder's width per patch, in row order.
    Status encode(std::span<const float> pixels, std::vector<float>& embeddings);

  private:
    struct Block {
        NormLayer norm1, norm2;
        StoredLinear qkv, proj, fc1, fc2;
    };
    void gather_patches(std::span<const float> pixels);
    Status run_block(const Block& block);

    MoondreamVisionConfig config_;
    size_t text_width_ = 0;
    StoredLinear patch_embedding_;
    Tensor positions_;  // patches × width
    std::vector<Block> blocks_;
    NormLayer final_norm_;
    StoredLinear projection_fc1_, projection_fc2_;
    // Buffers of a pass, kept between images.
    std::vector<float> patches_, hidden_, normed_, qkv_, context_, inner_;
};

}  // namespace app_lib::ml
