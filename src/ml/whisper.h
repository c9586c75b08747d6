// The Whisper encoder-decoder speech model. The encoder reads a window of
// log-mel features (n_mel × 2 · max_source_positions) through two
// convolutions (the second of stride 2) with exact GELU, adds its position
// table and runs pre-norm layers; the decoder embeds the tokens so far with
// learned positions and runs pre-norm layers of causal self-attention,
// attention over the encoder output and a GELU MLP; the logits of its last
// position come from the token table (or "proj_out" when the file has one).
//
// Weights are read with the hub's names, with or without the "model." prefix
// ("model.encoder.conv1.weight", "model.decoder.layers.N.encoder_attn.k_proj
// .weight", ...). The key projections carry no bias. The convolutions run as
// products over the windows of the input laid out as rows. encode() keeps the
// encoder output's keys and values of every decoder layer in the workspace, so
// that each decoding step only runs the decoder; a step whose tokens extend
// the previous step's reuses that step's self-attention keys and values and
// runs the new tokens alone, with the same result as a run over all of them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ml/linear_layer.h"
#include "ml/model_weights.h"
#include "ml/pre_norm_encoder.h"
#include "ml/whisper_config.h"

namespace app_lib::ml {

class WhisperWorkspace {
  private:
    friend class WhisperModel;
    PreNormWorkspace layers;
    std::vector<float> columns, convolved;
    // Of the window last encoded: each decoder layer's keys and values of the
    // encoder output, positions × 2 · d_model.
    std::vector<std::vector<float>> cross_kv;
    bool encoded = false;
    // The tokens of the last decoding step against this window, and each decoder
    // layer's self-attention keys and values of them (max_target_positions × 2 ·
    // d_model), so that a step that extends them runs the new tokens only.
    std::vector<uint32_t> cached_tokens;
    std::vector<std::vector<float>> self_kv;
    std::vector<float> cross_query, last;
};

class WhisperModel {
  public:
    static Result<WhisperModel> load(const ModelWeights& weights, const WhisperConfig& config);

    const WhisperConfig& config() const { return config_; }

    // features: num_mel_bins rows of feature_frames() values. Replaces the
    // previous window's cached keys and values.
    Status encode(std::span<const float> features, WhisperWorkspace& workspace) const;
    // The logits (vocab_size values) of the token after `tokens`, given the
    // window last encoded.
    Status next_token_logits(std::span<const uint32_t> tokens, WhisperWorkspace& workspace,
                             std::vector<float>& logits) const;

  private:
    struct DecoderLayer {
        LinearLayer self_qkv, self_out, cross_q, cross_kv, cross_out, fc1, fc2;
        NormLayer self_norm, cross_norm, final_norm;
    };
    static Result<DecoderLayer> load_decoder_layer(const ModelWeights& weights,
                                                   const std::string& base,
                                                   const WhisperConfig& config);
    struct Signal {
        size_t frames, channels, frame_step, channel_step;
    };
    void convolve(const float* input, const Signal& signal, size_t stride,
                  const LinearLayer& kernel, WhisperWorkspace& workspace, float* out) const;
    // The layer over `rows` new tokens that follow `past` cached ones.
    void run_decoder_layer(const DecoderLayer& layer, size_t layer_index, size_t past, size_t rows,
                           WhisperWorkspace& workspace) const;

    WhisperConfig config_;
    LinearLayer conv1_, conv2_;
    Tensor encoder_positions_;
    PreNormEncoder encoder_;
    NormLayer encoder_norm_;
    Tensor token_embedding_, decoder_positions_;
    std::vector<DecoderLayer> decoder_layers_;
    NormLayer decoder_norm_;
    LinearLayer output_;  // vocab_size × d_model
};

}  // namespace app_lib::ml
