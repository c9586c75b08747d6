// Qwen2 decoders as hub folders (config.json plus safetensors), for tests of
// the decoder on its hub weights; the committed reference of its logits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "lib/error.h"
#include "ml/qwen2.h"
#include "ml/qwen2_config.h"
#include "support/published_model_files.h"
#include "support/test_model_files.h"

namespace app_lib::test {

// The same tensors with every block type expanded to F32.
std::vector<NamedTensor> dequantized(const std::vector<NamedTensor>& tensors);
// Every tensor of a safetensors file or index, as stored.
Result<std::vector<NamedTensor>> read_tensors(const std::filesystem::path& path);

// A hub folder: the published config.json with the shape of `config` and the
// tensors' type, and the tensors under hub names, in
// one model.safetensors or, with `shards` > 1, that many shards and their index.
Status write_decoder_folder(const std::filesystem::path& folder, const ml::Qwen2Config& config,
                            const std::vector<NamedTensor>& hub_tensors, size_t shards = 1);

// The config.json of a hub folder.
Result<ml::Qwen2Config> read_decoder_config(const std::filesystem::path& folder);
// A hub folder: config.json with model.safetensors, or with
// model.safetensors.index.json and its shards.
Result<ml::Qwen2Model> load_decoder_folder(const std::filesystem::path& folder);

// The committed PyTorch reference of tools/ml/make_decoder_references.py: a hub
// folder with a prompt and the next-token logits at each of its positions.
struct DecoderReference {
    std::filesystem::path folder;
    std::vector<uint32_t> prompt;
    std::vector<std::vector<float>> logits;  // one row per prompt position
};
DecoderReference read_decoder_reference();

// Fails the current test at the first logit further than `tolerance` from `expected`.
void expect_logits_near(std::span<const float> actual, std::span<const float> expected,
                        float tolerance);

}  // namespace app_lib::test
