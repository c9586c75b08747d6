// The Phi text decoder of Moondream 2. Each block normalises its input once and
// feeds it to the attention and to the feed-forward layer side by side, adding
// both to the residual stream: x += attention(ln(x)) + fc2(gelu(fc1(ln(x)))).
// The attention projects query, key and value in one product and rotates the
// first `rotary_dim` dimensions of each query and key head (rotate-half
// pairing); the output layer norm and a linear layer with bias give the logits
// of the padded vocabulary.
//
// `forward` takes rows of input embeddings (token embeddings, or an image's
// embeddings spliced between them) that follow the positions already cached,
// and returns the logits of the position after the last row. Keys (rotated)
// and values of every position are kept per layer, so a prompt runs once and
// then one token per step.
//
// Weights are read with the names of the published GGUF conversion
// ("text_model.transformer.h.N.mixer.Wqkv.weight", "text_model.lm_head.linear
// .weight", ...) and multiplied in the type the file stores them in.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ml/linear_layer.h"
#include "ml/model_weights.h"
#include "ml/moondream_config.h"
#include "ml/rotary_tables.h"
#include "ml/weight_product.h"

namespace app_lib::ml {

class PhiDecoder {
  public:
    static Result<PhiDecoder> load(const ModelWeights& weights, const PhiDecoderConfig& config);

    const PhiDecoderConfig& config() const { return config_; }

    // out (ids × width): the embeddings of `ids`; ids past the padded
    // vocabulary are refused.
    Status embed(std::span<const uint32_t> ids, float* out) const;

    // The logits (padded vocabulary) of the position after `embeddings` (rows ×
    // width), which follow the cached positions; valid until the next call.
    // Refuses an empty run and positions past the context, leaving the cache as
    // it was.
    Result<std::span<const float>> forward(std::span<const float> embeddings);
    // forward() of one token's embedding.
    Result<std::span<const float>> forward_token(uint32_t id);

    void clear_cache();
    size_t cached_positions() const { return cached_; }

  private:
    struct Block {
        NormLayer norm;
        StoredLinear qkv, out, fc1, fc2;
    };
    struct LayerCache {
        std::vector<float> keys, values;  // positions × width
    };
    Status run_block(size_t index, size_t rows);

    PhiDecoderConfig config_;
    Tensor token_embedding_;  // padded vocabulary × width, as stored
    std::vector<Block> blocks_;
    NormLayer output_norm_;
    StoredLinear output_;
    RotaryTables rotary_;
    std::vector<LayerCache> cache_;
    size_t cached_ = 0;
    // Working rows of a step, grown to the longest run seen.
    std::vector<float> hidden_, normed_, qkv_, context_, attended_, inner_, logits_, token_;
};

}  // namespace app_lib::ml
