// The Qwen2 causal language model: a decoder-only transformer with grouped-query
// attention (biases on the query, key and value projections), rotate-half rotary
// position embedding, RMS normalisation before each half-block and at the end,
// a gated SiLU feed-forward block and an output projection that may be the
// embedding table itself.
//
// `forward` takes a run of token ids at an absolute position and returns the
// logits of the token after the last of them. Keys (rotated) and values of every
// step are kept per layer, so a prompt is fed once and then one token per step.
// A step at position 0 starts a new sequence; `clear_cache` forgets the current
// one and frees what its steps took (the cache and the working rows, which grow
// to the longest run). Causality lives inside the attention kernel, so nothing
// is kept per prompt length; each layer's cache grows in place.
//
// Weights of any element type are multiplied in the type they are stored in
// (block types stay quantized); norms and biases are F32.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "ml/model_weights.h"
#include "ml/qwen2_config.h"
#include "ml/rotary_tables.h"
#include "ml/tensor.h"
#include "platform/large_memory.h"

namespace app_lib::ml {

struct Qwen2LayerWeights {
    Tensor attn_q, attn_k, attn_v;  // (heads·head_dim | kv_heads·head_dim) × hidden
    Tensor attn_q_bias, attn_k_bias, attn_v_bias;
    Tensor attn_output;          // hidden × heads·head_dim
    Tensor ffn_gate, ffn_up;     // intermediate × hidden
    Tensor ffn_down;             // hidden × intermediate
    Tensor attn_norm, ffn_norm;  // hidden
};

struct Qwen2Weights {
    Tensor token_embedding;  // vocabulary × hidden, any element type
    std::vector<Qwen2LayerWeights> layers;
    Tensor output_norm;  // hidden
    Tensor output;       // vocabulary × hidden
};

// Where a file format keeps each weight. `layer` holds "{}" where the layer
// number goes; the per-layer names are appended to it.
struct Qwen2TensorNames {
    std::string token_embedding, output_norm, output, layer;
    std::string attn_q, attn_k, attn_v, attn_q_bias, attn_k_bias, attn_v_bias, attn_output;
    std::string ffn_gate, ffn_up, ffn_down, attn_norm, ffn_norm;
};

// The model hub's names ("model.layers.0.self_attn.q_proj.weight", "lm_head.weight").
const Qwen2TensorNames& hub_qwen2_names();

class Qwen2Model {
  public:
    // Reads and shape-checks every weight of `config`; a missing tensor fails with
    // its reader's message. A missing output matrix falls back to the embedding
    // table when `output_fallback` is set.
    static Result<Qwen2Model> load(const ModelWeights& weights, const Qwen2Config& config,
                                   const Qwen2TensorNames& names, bool output_fallback);

    const Qwen2Config& config() const { return config_; }
    const Qwen2Weights& weights() const { return weights_; }

    // The logits (vocabulary) of the token after `token_ids`, whose first token
    // sits at `position`; valid until the next call. Refuses an empty run, ids
    // outside the vocabulary and positions past the context, leaving the cache
    // as it was.
    Result<std::span<const float>> forward(std::span<const uint32_t> token_ids, size_t position);
    void clear_cache();
    // Positions held in the key/value cache.
    size_t cached_positions() const { return cached_; }

  private:
    Qwen2Model(Qwen2Config config, Qwen2Weights weights);
    Status run_layer(size_t index, size_t rows, size_t position);

    struct LayerCache {
        // positions × kv_heads·head_dim, room for the whole context taken at once
        std::vector<float, platform::LargeArrayAllocator<float>> keys, values;
    };

    Qwen2Config config_;
    Qwen2Weights weights_;
    RotaryTables rope_;
    std::vector<LayerCache> cache_;
    size_t cached_ = 0;
    // Working rows of a step, grown to the longest run since the cache was cleared.
    std::vector<float> hidden_, normed_, query_, context_, gate_, up_, logits_;
};

}  // namespace app_lib::ml
