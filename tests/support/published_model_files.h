// The layout of every model repository the program downloads, as its publisher
// put it up: the repository, revision and files the loader fetches, config.json
// with the published values, each weight file's tensors (names, shapes as a
// function of the model's shape, stored types) and the tokenizer options. The
// README's models section names where each table came from. Tests write files
// of these layouts with random weights, at the real shape where that is small
// and scaled down with the real names and types otherwise, and serve them from
// the loopback hub; the other generators build their tensors from these tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/error.h"
#include "ml/bert_config.h"
#include "ml/clip_config.h"
#include "ml/dtype.h"
#include "support/test_model_files.h"

namespace app_lib::test {

// One tensor of a table: how it is stored and the range of its random values.
struct TensorSpec {
    std::string name;
    ml::DType dtype = ml::DType::F32;
    std::vector<size_t> shape;  // outermost axis first
    float scale = 0.1f;         // values offset ± scale; block types: codes scaled near scale / 8
    float offset = 0.0f;
    bool position_buffer = false;  // an I64 buffer 0, 1, 2, ... that no loader reads
};

class TensorTable {
  public:
    // Scaled to 1.7 / √in, so that activations keep their size through the layer.
    void matrix(const std::string& name, size_t out, size_t in, ml::DType dtype);
    void vector(const std::string& name, size_t width, float scale, float offset = 0.0f);
    void linear(const std::string& name, size_t out, size_t in, ml::DType dtype, bool bias = true);
    // A layer norm's weight near 1 and its bias near 0.
    void norm(const std::string& name, size_t width);
    void table(const std::string& name, std::vector<size_t> shape, ml::DType dtype, float scale,
               float offset = 0.0f);
    // transformers' "position_ids" buffer of shape (1, length), stored as I64.
    void position_buffer(const std::string& name, size_t length);

    const std::vector<TensorSpec>& specs() const { return specs_; }
    // Tensors with random data, in table order.
    std::vector<NamedTensor> materialize(uint64_t seed) const;

  private:
    std::vector<TensorSpec> specs_;
};

// Bytes of tensor data a table stores: the size of its weight file, less the header.
size_t stored_bytes(const TensorTable& table);

// --- Encoders: the state dicts of transformers' BertModel and XLMRobertaForSequenceClassification.

struct EncoderLayout {
    std::string prefix = {};    // "" for BertModel, "roberta." inside the classifier
    bool position_ids = false;  // "embeddings.position_ids", saved by transformers before 4.31
    bool pooler = false;        // BertModel's "pooler.dense"
    bool classifier = false;    // "classifier.dense" and "classifier.out_proj"
    ml::DType matrix_dtype = ml::DType::F32;
};
TensorTable encoder_tensors(const ml::BertConfig& config, const EncoderLayout& layout);

// --- CLIP: the state dict of transformers' CLIPModel, with the logit scale and
// both towers' position buffers that the published conversion carries.
TensorTable clip_tensors(const ml::ClipConfig& config);

// --- The repositories.

struct PublishedRepository {
    std::string_view repo;
    std::string_view revision;
    std::vector<std::string_view> files;  // those the loader fetches, in its order
    std::string_view config_json;         // verbatim as published; empty where none is read
};

// sentence-transformers/paraphrase-multilingual-MiniLM-L12-v2: the text embedder.
const PublishedRepository& minilm_repository();
EncoderLayout minilm_layout();
// BAAI/bge-reranker-v2-m3: the cross-encoder.
const PublishedRepository& bge_reranker_repository();
EncoderLayout bge_reranker_layout();
// openai/clip-vit-base-patch32 at refs/pr/15: the image embedder.
const PublishedRepository& clip_repository();
// santiagomed/candle-moondream: the image captioner's q4_0 GGUF and its tokenizer.
const PublishedRepository& moondream_repository();
// Qwen/Qwen2.5-0.5B-Instruct: the safetensors language model.
const PublishedRepository& qwen_half_b_repository();

// config.json as published with `changes` merged over it (a JSON merge patch):
// the scaled-down shapes of a test.
nlohmann::ordered_json published_config(const PublishedRepository& repository,
                                        const nlohmann::ordered_json& changes = {});

// tokenizer.json files with the published options over the small vocabularies of
// the tokenizer fixtures (the ids of the special tokens follow the fixture's
// vocabulary; their order and flags are the published ones).
nlohmann::ordered_json minilm_tokenizer();
nlohmann::ordered_json bge_reranker_tokenizer();
nlohmann::ordered_json clip_tokenizer();
nlohmann::ordered_json qwen_tokenizer();
// The Qwen2.5 tokenizer's added tokens in published order, with their "special" flags.
struct AddedToken {
    std::string_view content;
    bool special;
};
std::span<const AddedToken> qwen_added_tokens();

// A hub folder: config.json, tokenizer.json and the weights file `weights`
// (safetensors) from the table.
Status write_hub_folder(const std::filesystem::path& folder, const nlohmann::ordered_json& config,
                        const nlohmann::ordered_json& tokenizer, const std::string& weights,
                        const std::vector<NamedTensor>& tensors);

}  // namespace app_lib::test
