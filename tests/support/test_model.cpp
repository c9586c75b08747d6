// Random-weight BERT / XLM-RoBERTa model folders in the hub layout.
#include "support/test_model.h"

#include <cmath>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/test_model_files.h"

namespace app_lib::test {
namespace {

class TensorList {
  public:
    TensorList(const TestModelSpec& spec, std::string prefix)
        : spec_(spec), prefix_(std::move(prefix)), random_(spec.seed) {}

    void matrix(const std::string& name, size_t rows, size_t columns) {
        const float scale = 1.7f / std::sqrt(static_cast<float>(columns));
        add(name, spec_.matrix_dtype, rows, columns, scale);
    }
    void vector(const std::string& name, size_t width, float scale, float offset = 0) {
        std::uniform_real_distribution<float> uniform(-scale, scale);
        std::vector<float> values(width);
        for (float& v : values) v = offset + uniform(random_);
        tensors_.push_back(
            {prefix_ + name, ml::DType::F32, {width}, encode_floats(ml::DType::F32, values)});
    }
    void table(const std::string& name, size_t rows, size_t columns, ml::DType dtype) {
        add(name, dtype, rows, columns, 0.5f);
    }
    void linear(const std::string& name, size_t out, size_t in) {
        matrix(name + ".weight", out, in);
        vector(name + ".bias", out, 0.1f);
    }
    void norm(const std::string& name, size_t width) {
        vector(name + ".weight", width, 0.1f, 1.0f);
        vector(name + ".bias", width, 0.1f);
    }
    void set_prefix(std::string prefix) { prefix_ = std::move(prefix); }
    const std::vector<NamedTensor>& tensors() const { return tensors_; }

  private:
    void add(const std::string& name, ml::DType dtype, size_t rows, size_t columns, float scale) {
        tensors_.push_back({prefix_ + name,
                            dtype,
                            {rows, columns},
                            random_tensor_data(dtype, rows, columns, scale, random_)});
    }

    const TestModelSpec& spec_;
    std::string prefix_;
    std::mt19937_64 random_;
    std::vector<NamedTensor> tensors_;
};

std::vector<NamedTensor> model_tensors(const TestModelSpec& spec) {
    const bool classifier = spec.kind == TestModelKind::XlmRobertaClassifier;
    TensorList list(spec, classifier ? "roberta." : "");
    const size_t hidden = spec.hidden_size;
    // Embedding rows hold whole blocks only when the hidden size does; else F32.
    const ml::DType table_dtype = hidden % ml::dtype_info(spec.matrix_dtype).block_elements == 0
                                      ? spec.matrix_dtype
                                      : ml::DType::F32;
    list.table("embeddings.word_embeddings.weight", spec.vocab_size, hidden, table_dtype);
    const ml::DType plain =
        ml::is_quantized(spec.matrix_dtype) ? ml::DType::F32 : spec.matrix_dtype;
    list.table("embeddings.position_embeddings.weight", spec.max_position_embeddings, hidden,
               plain);
    list.table("embeddings.token_type_embeddings.weight", spec.type_vocab_size, hidden, plain);
    list.norm("embeddings.LayerNorm", hidden);
    for (size_t i = 0; i < spec.num_hidden_layers; ++i) {
        const std::string layer = fmt::format("encoder.layer.{}.", i);
        list.linear(layer + "attention.self.query", hidden, hidden);
        list.linear(layer + "attention.self.key", hidden, hidden);
        list.linear(layer + "attention.self.value", hidden, hidden);
        list.linear(layer + "attention.output.dense", hidden, hidden);
        list.norm(layer + "attention.output.LayerNorm", hidden);
        list.linear(layer + "intermediate.dense", spec.intermediate_size, hidden);
        list.linear(layer + "output.dense", hidden, spec.intermediate_size);
        list.norm(layer + "output.LayerNorm", hidden);
    }
    if (classifier) {
        list.set_prefix("");
        list.linear("classifier.dense", hidden, hidden);
        list.linear("classifier.out_proj", spec.num_labels, hidden);
    }
    return list.tensors();
}

nlohmann::ordered_json model_config(const TestModelSpec& spec) {
    const bool classifier = spec.kind == TestModelKind::XlmRobertaClassifier;
    nlohmann::ordered_json config = {
        {"architectures", {classifier ? "XLMRobertaForSequenceClassification" : "BertModel"}},
        {"model_type", classifier ? "xlm-roberta" : "bert"},
        {"vocab_size", spec.vocab_size},
        {"hidden_size", spec.hidden_size},
        {"num_hidden_layers", spec.num_hidden_layers},
        {"num_attention_heads", spec.num_attention_heads},
        {"intermediate_size", spec.intermediate_size},
        {"hidden_act", spec.hidden_act},
        {"hidden_dropout_prob", 0.1},
        {"max_position_embeddings", spec.max_position_embeddings},
        {"type_vocab_size", spec.type_vocab_size},
        {"initializer_range", 0.02},
        {"layer_norm_eps", 1e-12},
        {"pad_token_id", spec.pad_token_id},
        {"position_embedding_type", "absolute"},
        {"use_cache", true},
        {"classifier_dropout", nullptr},
    };
    if (classifier) {
        config["layer_norm_eps"] = 1e-5;
        config["num_labels"] = spec.num_labels;
    }
    return config;
}

}  // namespace

Result<std::filesystem::path> write_test_model(const std::filesystem::path& folder,
                                               const TestModelSpec& spec) {
    if (spec.format == TestModelFormat::Safetensors && ml::is_quantized(spec.matrix_dtype)) {
        return fail("block types are written to GGUF only");
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return fail("cannot create {}: {}", folder.string(), error.message());

    std::ofstream config(folder / "config.json", std::ios::trunc);
    config << model_config(spec).dump(2);
    if (!config) return fail("cannot write config.json");
    config.close();

    if (spec.tokenizer_json) {
        std::filesystem::copy_file(*spec.tokenizer_json, folder / "tokenizer.json",
                                   std::filesystem::copy_options::overwrite_existing, error);
        if (error) return fail("cannot copy tokenizer.json: {}", error.message());
    }

    const auto tensors = model_tensors(spec);
    if (spec.format == TestModelFormat::Gguf) {
        const std::filesystem::path path = folder / "model.gguf";
        const GgufMetadata metadata = {
            {"general.architecture", ml::GgufValue(ml::GgufType::String, std::string("bert"))},
            {"general.alignment", ml::GgufValue(ml::GgufType::U32, uint64_t{32})},
        };
        if (auto written = write_gguf(path, metadata, tensors); !written)
            return fail(written.error());
        return path;
    }
    const std::filesystem::path path = folder / "model.safetensors";
    if (auto written = write_safetensors(path, tensors); !written) return fail(written.error());
    return path;
}

TestModelSpec default_embedder_shape(size_t vocab_size) {
    TestModelSpec spec;
    spec.vocab_size = vocab_size;
    spec.hidden_size = 384;
    spec.num_hidden_layers = 12;
    spec.num_attention_heads = 12;
    spec.intermediate_size = 1536;
    spec.max_position_embeddings = 512;
    return spec;
}

TestModelSpec reranker_shape(size_t vocab_size) {
    TestModelSpec spec;
    spec.kind = TestModelKind::XlmRobertaClassifier;
    spec.vocab_size = vocab_size;
    spec.hidden_size = 1024;
    spec.num_hidden_layers = 24;
    spec.num_attention_heads = 16;
    spec.intermediate_size = 4096;
    spec.max_position_embeddings = 514;
    spec.type_vocab_size = 1;
    spec.pad_token_id = 1;
    return spec;
}

Result<std::filesystem::path> write_default_shaped_embedder(const std::filesystem::path& folder) {
    std::ifstream in(std::filesystem::path(QS_FIXTURES_DIR) / "tokenizer" / "xlmr_unigram.json");
    if (!in) return fail("cannot read the fixture tokenizer");
    auto tokenizer = nlohmann::json::parse(in, nullptr, false);
    if (tokenizer.is_discarded()) return fail("the fixture tokenizer is not JSON");
    tokenizer["truncation"] = {
        {"direction", "Right"}, {"max_length", 128}, {"strategy", "LongestFirst"}, {"stride", 0}};
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "truncating_tokenizer.json") << tokenizer.dump();
    auto spec = default_embedder_shape(8'192);
    spec.tokenizer_json = folder / "truncating_tokenizer.json";
    return write_test_model(folder, spec);
}

}  // namespace app_lib::test
