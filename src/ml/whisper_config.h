// The configuration of a Whisper encoder-decoder speech model, read from its
// config.json in the model hub's form.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "lib/error.h"

namespace app_lib::ml {

struct WhisperConfig {
    size_t vocab_size = 0;
    size_t num_mel_bins = 80;
    size_t d_model = 0;
    size_t encoder_layers = 0;
    size_t encoder_attention_heads = 0;
    size_t encoder_ffn_dim = 0;
    size_t decoder_layers = 0;
    size_t decoder_attention_heads = 0;
    size_t decoder_ffn_dim = 0;
    size_t max_source_positions = 1500;  // encoder positions: half the feature frames
    size_t max_target_positions = 448;   // decoder positions

    size_t feature_frames() const { return 2 * max_source_positions; }
};

// The sizes are required; the mel bins and position counts default as above.
Result<WhisperConfig> parse_whisper_config(std::string_view json_text);
Result<WhisperConfig> read_whisper_config(const std::filesystem::path& path);

}  // namespace app_lib::ml
