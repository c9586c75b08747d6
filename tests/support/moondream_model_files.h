// Moondream models for tests and benchmarks: random weights of any shape under
// the GGUF conversion's names, written as one GGUF file, and the committed
// PyTorch reference of tools/ml/make_captioner_references.py.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "lib/error.h"
#include "ml/dtype.h"
#include "ml/moondream_config.h"

namespace app_lib::test {

struct MoondreamSpec {
    ml::MoondreamConfig config;
    // Type of the linear layers' matrices (a block type where their inputs are
    // whole blocks, else F32), of the token table and of the output layer.
    ml::DType matrix_dtype = ml::DType::F32;
    ml::DType vocabulary_dtype = ml::DType::F32;
    // A token whose output bias outweighs every other logit, so that greedy
    // decoding repeats it whatever the image.
    std::optional<uint32_t> favoured_token = {};
    uint32_t gguf_version = 3;
    uint64_t seed = 1;
};

Status write_moondream_gguf(const std::filesystem::path& path, const MoondreamSpec& spec);

// The published model-q4_0.gguf: candle's tensor-tools quantized every matrix
// whose rows are whole 32-element blocks to Q4_0 (the token table and the
// output layer included) and kept every other tensor in F32; candle's writer
// made a GGUF version 2 file without metadata.
MoondreamSpec published_moondream_spec(const ml::MoondreamConfig& config);

// A small shape that still takes 378-pixel images in 27 × 27 patches, with
// the given vocabulary.
ml::MoondreamConfig small_moondream_config(size_t vocab_size);

// The committed reference: the model's shape, its inputs and the outputs.
struct MoondreamReference {
    ml::MoondreamConfig config;
    std::vector<uint32_t> before, prompt, greedy_tokens;
    std::vector<float> image_embeddings;
    std::vector<std::vector<float>> step_logits;
};
MoondreamReference read_moondream_reference();
// The reference weights (F32) written as a GGUF file.
Status write_moondream_reference_gguf(const std::filesystem::path& path);
// The script's test image: sin(0.37 c + 0.11 y − 0.07 x) · 0.9, planar.
std::vector<float> moondream_reference_pixels(const ml::MoondreamVisionConfig& vision);

}  // namespace app_lib::test
