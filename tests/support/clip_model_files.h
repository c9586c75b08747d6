// Writer of CLIP dual-encoder weights with random values, for tests and
// benchmarks: the published conversion's tensors (every one the model loads,
// the logit scale and the position buffers), F32, as one safetensors file.
#pragma once

#include <cstdint>
#include <filesystem>

#include "lib/error.h"
#include "ml/clip_config.h"

namespace app_lib::test {

Status write_clip_model(const std::filesystem::path& path, const ml::ClipConfig& config,
                        uint64_t seed = 1);

// A shape small enough for tests that still takes the program's 224-pixel
// images in 32-pixel patches and 77 positions of a vocabulary of `vocab_size`.
ml::ClipConfig small_clip_config(size_t vocab_size);

}  // namespace app_lib::test
