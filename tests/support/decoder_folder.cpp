// Qwen2 decoders as hub folders, and reading their tensors back.
#include "support/decoder_folder.h"

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ml/dequantize.h"
#include "ml/model_weights.h"
#include "platform/file_io.h"

namespace app_lib::test {
namespace {

// The published Qwen2.5 config.json with this shape and the tensors' type.
nlohmann::ordered_json hub_config(const ml::Qwen2Config& c, ml::DType dtype) {
    // Every type but BF16 and F16 is named "float32", block types included.
    const char* torch_dtype = dtype == ml::DType::BF16  ? "bfloat16"
                              : dtype == ml::DType::F16 ? "float16"
                                                        : "float32";
    // The window fields follow the layer count and the position limit, so they fit a shrunken
    // shape too.
    return published_config(qwen_half_b_repository(),
                            {{"vocab_size", c.vocab_size},
                             {"hidden_size", c.hidden_size},
                             {"intermediate_size", c.intermediate_size},
                             {"num_hidden_layers", c.num_hidden_layers},
                             {"num_attention_heads", c.num_attention_heads},
                             {"num_key_value_heads", c.num_key_value_heads},
                             {"max_position_embeddings", c.max_position_embeddings},
                             {"max_window_layers", c.num_hidden_layers},
                             {"sliding_window", c.max_position_embeddings},
                             {"rms_norm_eps", c.rms_norm_eps},
                             {"rope_theta", c.rope_theta},
                             {"tie_word_embeddings", c.tie_word_embeddings},
                             {"torch_dtype", torch_dtype}});
}

}  // namespace

// Order, names and shapes stay as they were, so the result can be compared with the input or
// written in its place.
std::vector<NamedTensor> dequantized(const std::vector<NamedTensor>& tensors) {
    std::vector<NamedTensor> result;
    for (const NamedTensor& tensor : tensors) {
        if (!ml::is_quantized(tensor.dtype)) {
            result.push_back(tensor);
            continue;
        }
        // The number of values is the product of the extents: {2, 3} gives 6, and an empty shape
        // gives 1.
        size_t count = 1;
        for (size_t extent : tensor.shape) count *= extent;
        std::vector<float> values(count);
        ml::reference::dequantize(tensor.dtype, tensor.data.data(), values.data(), count);
        result.push_back(
            {tensor.name, ml::DType::F32, tensor.shape, encode_floats(ml::DType::F32, values)});
    }
    return result;
}

// Each entry gets its own copy of the shape and bytes, because the opened weights end with this
// function. The first tensor that cannot be read turns the whole result into an error, so a
// partial list is never returned.
Result<std::vector<NamedTensor>> read_tensors(const std::filesystem::path& path) {
    auto weights = ml::ModelWeights::open(path);
    if (!weights) return fail(weights.error());
    std::vector<NamedTensor> tensors;
    for (const std::string& name : weights->source().names()) {
        auto tensor = weights->source().tensor(name);
        if (!tensor) return fail(tensor.error());
        tensors.push_back({name,
                           tensor->dtype(),
                           {tensor->shape().begin(), tensor->shape().end()},
                           {tensor->data(), tensor->data() + tensor->byte_size()}});
    }
    return tensors;
}

Status write_decoder_folder(const std::filesystem::path& folder, const ml::Qwen2Config& config,
                            const std::vector<NamedTensor>& hub_tensors, size_t shards) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return fail("cannot create {}: {}", folder.string(), error.message());
    // The first tensor alone decides the type named in the config; without tensors it is F32.
    const ml::DType dtype = hub_tensors.empty() ? ml::DType::F32 : hub_tensors.front().dtype;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // weights are written.
    std::ofstream(folder / "config.json", std::ios::trunc) << hub_config(config, dtype).dump(2);
    // A shard count of 0 is treated like 1.
    if (shards <= 1) return write_safetensors(folder / "model.safetensors", hub_tensors);

    nlohmann::ordered_json weight_map = nlohmann::ordered_json::object();
    for (size_t shard = 0; shard < shards; ++shard) {
        const std::string file = fmt::format("model-{:05}-of-{:05}.safetensors", shard + 1, shards);
        std::vector<NamedTensor> part;
        // Tensors are dealt out in turn: with 5 tensors and 2 shards, the first file gets 0, 2 and
        // 4, the second 1 and 3. Neighbours thus land in different files, and a reader has to
        // follow the index. More shards than tensors leave some files without any.
        for (size_t i = shard; i < hub_tensors.size(); i += shards) {
            part.push_back(hub_tensors[i]);
            weight_map[hub_tensors[i].name] = file;
        }
        if (auto written = write_safetensors(folder / file, part); !written) return written;
    }
    // The index comes last, once every shard is written, and maps each tensor name to its file.
    // The total size is a fixed 0, not a sum.
    std::ofstream(folder / "model.safetensors.index.json", std::ios::trunc)
        << nlohmann::ordered_json{{"metadata", {{"total_size", 0}}}, {"weight_map", weight_map}}
               .dump(2);
    return {};
}

Result<ml::Qwen2Config> read_decoder_config(const std::filesystem::path& folder) {
    auto text = platform::read_whole_file(folder / "config.json");
    if (!text) return fail(text.error());
    return ml::parse_qwen2_config(*text);
}

// Reads the config first, since the model's shape and whether its output shares the embedding
// weights come from there.
Result<ml::Qwen2Model> load_decoder_folder(const std::filesystem::path& folder) {
    auto config = read_decoder_config(folder);
    if (!config) return fail(config.error().context("read config.json"));
    // The single file wins when both forms are present, so a folder rewritten as shards must not
    // keep an old model.safetensors.
    const auto single = folder / "model.safetensors";
    auto weights = ml::ModelWeights::open(
        std::filesystem::exists(single) ? single : folder / "model.safetensors.index.json");
    if (!weights) return fail(weights.error());
    return ml::Qwen2Model::load(*weights, *config, ml::hub_qwen2_names(),
                                config->tie_word_embeddings);
}

// A missing or broken expected.json makes the parser throw. The file must hold all three keys, and
// as many logits as prompt tokens times `vocab_size`, as neither is checked here.
DecoderReference read_decoder_reference() {
    DecoderReference reference{
        std::filesystem::path(QS_FIXTURES_DIR) / "ml" / "qwen2_tiny", {}, {}};
    std::ifstream file(reference.folder / "expected.json");
    const auto expected = nlohmann::json::parse(file);
    reference.prompt = expected["token_ids"].get<std::vector<uint32_t>>();
    const auto logits = expected["logits"].get<std::vector<float>>();
    const size_t vocab = expected["vocab_size"];
    // The logits are stored flat, one row after another: with a vocabulary of 4, row 1 is the
    // values 4 to 7.
    for (size_t row = 0; row < reference.prompt.size(); ++row) {
        reference.logits.emplace_back(
            logits.begin() + static_cast<std::ptrdiff_t>(row * vocab),
            logits.begin() + static_cast<std::ptrdiff_t>((row + 1) * vocab));
    }
    return reference;
}

void expect_logits_near(std::span<const float> actual, std::span<const float> expected,
                        float tolerance) {
    // The sizes must match first, or the loop could read past the end of `expected`.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        // A NaN on either side fails too, as its difference is never within the tolerance. The
        // assertion ends only this function, not the calling test.
        ASSERT_NEAR(actual[i], expected[i], tolerance) << "logit " << i;
    }
}

}  // namespace app_lib::test
