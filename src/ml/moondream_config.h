// Shapes of the Moondream 2 vision-language model: a vision transformer over
// square 14-pixel patches whose outputs a two-layer projection carries into the
// text decoder's width, and a Phi text decoder (one layer norm per block, the
// attention and the feed-forward block side by side, rotary embedding of the
// first dimensions of each head, an output layer with bias). The program runs
// the Moondream 2 preset; tests and benchmarks build smaller shapes.
#pragma once

#include <cstddef>

#include "lib/error.h"

namespace app_lib::ml {

struct MoondreamVisionConfig {
    size_t channels = 3;
    size_t patch_size = 14;
    size_t patches_per_side = 0;
    size_t width = 0;         // of the patch embeddings and the blocks
    size_t intermediate = 0;  // inside the blocks' feed-forward layers
    size_t layers = 0;
    size_t heads = 0;
    size_t projection_hidden = 0;  // hidden layer of the projection into the decoder
    float layer_norm_eps = 1e-5f;

    size_t image_size() const { return patch_size * patches_per_side; }
    size_t patches() const { return patches_per_side * patches_per_side; }
    size_t patch_values() const { return channels * patch_size * patch_size; }
};

struct PhiDecoderConfig {
    size_t vocab_size = 0;
    size_t pad_vocab_multiple = 64;  // the embedding and output rows round up to it
    size_t max_positions = 0;
    size_t width = 0;
    size_t intermediate = 0;
    size_t layers = 0;
    size_t heads = 0;
    size_t rotary_dim = 0;  // leading dimensions of each head that are rotated
    float rope_base = 10000.0f;
    float layer_norm_eps = 1e-5f;

    size_t head_dim() const { return heads == 0 ? 0 : width / heads; }
    size_t padded_vocab() const;
};

struct MoondreamConfig {
    MoondreamVisionConfig vision;
    PhiDecoderConfig text;

    // 378-pixel images in 27 × 27 patches of width 1152 (27 blocks of 16 heads,
    // feed-forward 4304), projected through 8192 into 2048; the decoder of 24
    // layers of width 2048, 32 heads, rotary dimension 32, 2048 positions and a
    // vocabulary of 51200.
    static MoondreamConfig moondream2();
    // Refuses shapes the forward pass cannot run.
    Status validate() const;
};

}  // namespace app_lib::ml
