// Generator of model folders with random weights, for tests and benchmarks: a
// BERT encoder or an XLM-RoBERTa sequence classifier of a chosen shape, written
// as config.json plus model.safetensors or model.gguf, with a tokenizer.json
// copied in when one is given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "lib/error.h"
#include "ml/dtype.h"

namespace app_lib::test {

enum class TestModelKind { BertEncoder, XlmRobertaClassifier };
enum class TestModelFormat { Safetensors, Gguf };

struct TestModelSpec {
    TestModelKind kind = TestModelKind::BertEncoder;
    TestModelFormat format = TestModelFormat::Safetensors;
    size_t vocab_size = 100;
    size_t hidden_size = 32;
    size_t num_hidden_layers = 2;
    size_t num_attention_heads = 4;
    size_t intermediate_size = 64;
    size_t max_position_embeddings = 64;
    size_t type_vocab_size = 2;
    uint32_t pad_token_id = 0;
    size_t num_labels = 1;  // classifier only
    std::string hidden_act = "gelu";
    // Type of the linear layers' matrices and the word embeddings: F32, F16 or
    // BF16 in either format, a block type in GGUF only. Norms and biases are F32.
    ml::DType matrix_dtype = ml::DType::F32;
    // The published embedder's extra tensors: the position buffer and the pooler.
    bool position_ids = false;
    bool pooler = false;
    uint64_t seed = 1;
    std::optional<std::filesystem::path> tokenizer_json;
};

// The published shapes and layouts of the default text embedder (12 layers,
// hidden 384, 12 heads, intermediate 1536) and of the reranker (24 layers,
// hidden 1024, 16 heads, intermediate 4096, 8194 positions) with the given
// vocabulary; benchmarks may cut the vocabulary, which changes no matrix
// product, only the size of the file.
TestModelSpec default_embedder_shape(size_t vocab_size);
TestModelSpec reranker_shape(size_t vocab_size);

// Writes the model into `folder` (created if needed) and returns the weights file.
Result<std::filesystem::path> write_test_model(const std::filesystem::path& folder,
                                               const TestModelSpec& spec);

// A model folder of the default embedder's shape whose tokenizer truncates at
// 128 tokens, as the default model's does; the vocabulary is cut to 8,192 rows.
Result<std::filesystem::path> write_default_shaped_embedder(const std::filesystem::path& folder);

}  // namespace app_lib::test
