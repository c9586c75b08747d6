// Random-weight BERT / XLM-RoBERTa model folders in the hub layout.
#include "support/test_model.h"

#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/published_model_files.h"
#include "support/test_model_files.h"

namespace app_lib::test {
namespace {

// Takes over the numbers that shape the tensors. The padding id and the activation affect no
// tensor here and reach only config.json, through model_config().
ml::BertConfig encoder_shape(const TestModelSpec& spec) {
    ml::BertConfig config;
    config.vocab_size = spec.vocab_size;
    config.hidden_size = spec.hidden_size;
    config.num_hidden_layers = spec.num_hidden_layers;
    config.num_attention_heads = spec.num_attention_heads;
    config.intermediate_size = spec.intermediate_size;
    config.max_position_embeddings = spec.max_position_embeddings;
    config.type_vocab_size = spec.type_vocab_size;
    config.num_labels = spec.num_labels;
    return config;
}

std::vector<NamedTensor> model_tensors(const TestModelSpec& spec) {
    // A classifier takes the published reranker's layout whole, so the spec's position_ids and
    // pooler count for the BERT encoder only. The matrix type is set afterwards and applies to
    // both kinds.
    EncoderLayout layout =
        spec.kind == TestModelKind::XlmRobertaClassifier
            ? bge_reranker_layout()
            : EncoderLayout{.position_ids = spec.position_ids, .pooler = spec.pooler};
    layout.matrix_dtype = spec.matrix_dtype;
    return encoder_tensors(encoder_shape(spec), layout).materialize(spec.seed);
}

// The published config.json with this spec's shape.
nlohmann::ordered_json model_config(const TestModelSpec& spec) {
    const bool classifier = spec.kind == TestModelKind::XlmRobertaClassifier;
    nlohmann::ordered_json shape = {
        {"vocab_size", spec.vocab_size},
        {"hidden_size", spec.hidden_size},
        {"num_hidden_layers", spec.num_hidden_layers},
        {"num_attention_heads", spec.num_attention_heads},
        {"intermediate_size", spec.intermediate_size},
        {"hidden_act", spec.hidden_act},
        {"max_position_embeddings", spec.max_position_embeddings},
        {"type_vocab_size", spec.type_vocab_size},
        {"pad_token_id", spec.pad_token_id},
    };
    if (classifier) {
        nlohmann::ordered_json labels = nlohmann::ordered_json::object();
        nlohmann::ordered_json ids = nlohmann::ordered_json::object();
        // Two labels give id2label {"0": "LABEL_0", "1": "LABEL_1"} and label2id {"LABEL_0": 0,
        // "LABEL_1": 1}. The spec's label count enters the shape only as the size of these maps.
        for (size_t i = 0; i < spec.num_labels; ++i) {
            labels[std::to_string(i)] = fmt::format("LABEL_{}", i);
            ids[fmt::format("LABEL_{}", i)] = i;
        }
        shape["id2label"] = std::move(labels);
        shape["label2id"] = std::move(ids);
    }
    // Starting from the published file keeps its other keys as they are; the keys of the shape are
    // then overwritten one by one.
    auto config =
        published_config(classifier ? bge_reranker_repository() : minilm_repository(), {});
    // A merge patch would merge the label maps; they are replaced whole.
    for (auto& [key, value] : shape.items()) config[key] = value;
    return config;
}

}  // namespace

// Writes config.json, then the tokenizer if one is given, then the weights, and returns at the
// first failure it sees. Files written before that point stay in the folder.
Result<std::filesystem::path> write_test_model(const std::filesystem::path& folder,
                                               const TestModelSpec& spec) {
    // Checked first, so that a refused spec leaves the disk untouched.
    if (spec.format == TestModelFormat::Safetensors && ml::is_quantized(spec.matrix_dtype)) {
        return fail("block types are written to GGUF only");
    }
    std::error_code error;
    // With an error code the call does not throw, and a folder that already exists is no error.
    std::filesystem::create_directories(folder, error);
    if (error) return fail("cannot create {}: {}", folder.string(), error.message());

    std::ofstream config(folder / "config.json", std::ios::trunc);
    config << model_config(spec).dump(2);
    if (!config) return fail("cannot write config.json");
    config.close();

    if (spec.tokenizer_json) {
        // The source must not be the target file itself: copy_file reports an error when both
        // paths name the same file.
        std::filesystem::copy_file(*spec.tokenizer_json, folder / "tokenizer.json",
                                   std::filesystem::copy_options::overwrite_existing, error);
        if (error) return fail("cannot copy tokenizer.json: {}", error.message());
    }

    auto tensors = model_tensors(spec);
    if (spec.format == TestModelFormat::Gguf) {
        // GGUF holds weights only: the position buffer stays behind.
        std::erase_if(tensors, [](const NamedTensor& t) { return !t.stored_type.empty(); });
        const std::filesystem::path path = folder / "model.gguf";
        // The alignment named here must equal the one write_gguf() pads with, which is its default
        // of 32. Otherwise readers would look for the tensors at the wrong offsets.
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

namespace {

// A spec of the shape a published config.json gives, with another vocabulary.
TestModelSpec published_shape(const PublishedRepository& repository, size_t vocab_size) {
    // Only the shape is taken from the published file. Format, matrix type, activation and seed
    // keep the defaults of TestModelSpec.
    const auto config = ml::parse_bert_config(repository.config_json).value();
    TestModelSpec spec;
    spec.vocab_size = vocab_size;
    spec.hidden_size = config.hidden_size;
    spec.num_hidden_layers = config.num_hidden_layers;
    spec.num_attention_heads = config.num_attention_heads;
    spec.intermediate_size = config.intermediate_size;
    spec.max_position_embeddings = config.max_position_embeddings;
    spec.type_vocab_size = config.type_vocab_size;
    spec.pad_token_id = config.pad_token_id;
    spec.num_labels = config.num_labels;
    return spec;
}

}  // namespace

TestModelSpec default_embedder_shape(size_t vocab_size) {
    TestModelSpec spec = published_shape(minilm_repository(), vocab_size);
    // The kind stays BertEncoder, for which model_tensors() reads these two flags.
    spec.position_ids = spec.pooler = true;
    return spec;
}

TestModelSpec reranker_shape(size_t vocab_size) {
    TestModelSpec spec = published_shape(bge_reranker_repository(), vocab_size);
    // This kind also selects the published layout, so the position and pooler flags can stay
    // unset.
    spec.kind = TestModelKind::XlmRobertaClassifier;
    return spec;
}

Result<std::filesystem::path> write_default_shaped_embedder(const std::filesystem::path& folder) {
    std::ifstream in(std::filesystem::path(QS_FIXTURES_DIR) / "tokenizer" / "xlmr_unigram.json");
    if (!in) return fail("cannot read the fixture tokenizer");
    // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
    // turns into an error.
    auto tokenizer = nlohmann::json::parse(in, nullptr, false);
    if (tokenizer.is_discarded()) return fail("the fixture tokenizer is not JSON");
    // Cuts on the right: a text of 200 tokens keeps its first 128.
    tokenizer["truncation"] = {
        {"direction", "Right"}, {"max_length", 128}, {"strategy", "LongestFirst"}, {"stride", 0}};
    // The tokenizer is written before write_test_model() runs, so the folder has to be made here
    // already. This form throws on failure.
    std::filesystem::create_directories(folder);
    // The unnamed stream closes at the end of the statement, so the file is complete before it is
    // copied. Its name differs from tokenizer.json because the copy needs two distinct files.
    std::ofstream(folder / "truncating_tokenizer.json") << tokenizer.dump();
    // The word embeddings are then 8,192 × 384 floats, about 12.6 MB as F32.
    auto spec = default_embedder_shape(8'192);
    spec.tokenizer_json = folder / "truncating_tokenizer.json";
    return write_test_model(folder, spec);
}

}  // namespace app_lib::test
