// Writer of Whisper model folders with random weights, for tests and
// benchmarks: config.json, model.safetensors (F32, the hub's names with the
// "model." prefix, keys without bias) and a byte-level tokenizer.json of the
// model's whole vocabulary whose last four ids are Whisper's special tokens.
#pragma once

#include <cstdint>
#include <filesystem>

#include "lib/error.h"
#include "ml/whisper_config.h"

namespace app_lib::test {

Status write_whisper_model(const std::filesystem::path& folder, const ml::WhisperConfig& config,
                           uint64_t seed = 1);

// The shape of Whisper's base model: 80 mel bins, width 512, 6 + 6 layers of 8
// heads, feed-forward width 2048, 51,865 tokens.
ml::WhisperConfig whisper_base_shape();

}  // namespace app_lib::test
