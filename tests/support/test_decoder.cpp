// Random-weight Qwen2 decoders as GGUF files and hub folders.
#include "support/test_decoder.h"

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "llm/quantized_qwen2.h"
#include "ml/dequantize.h"
#include "ml/model_weights.h"

namespace app_lib::test {
namespace {

using Names = ml::Qwen2TensorNames;
constexpr std::string Names::*kGlobalFields[] = {&Names::token_embedding, &Names::output_norm,
                                                 &Names::output};
constexpr std::string Names::*kLayerFields[] = {
    &Names::attn_q,      &Names::attn_k,      &Names::attn_v,      &Names::attn_q_bias,
    &Names::attn_k_bias, &Names::attn_v_bias, &Names::attn_output, &Names::ffn_gate,
    &Names::ffn_up,      &Names::ffn_down,    &Names::attn_norm,   &Names::ffn_norm};

// Every tensor name of a `layers`-layer model under `from`, paired with its name under `to`.
std::vector<std::pair<std::string, std::string>> name_pairs(const Names& from, const Names& to,
                                                            size_t layers) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (auto field : kGlobalFields) pairs.emplace_back(from.*field, to.*field);
    for (size_t i = 0; i < layers; ++i) {
        const auto from_prefix = fmt::format(fmt::runtime(from.layer), i);
        const auto to_prefix = fmt::format(fmt::runtime(to.layer), i);
        for (auto field : kLayerFields) {
            pairs.emplace_back(from_prefix + from.*field, to_prefix + to.*field);
        }
    }
    return pairs;
}

std::vector<NamedTensor> renamed(const std::vector<NamedTensor>& tensors, const Names& from,
                                 const Names& to, size_t layers) {
    std::vector<NamedTensor> result;
    for (const auto& [old_name, new_name] : name_pairs(from, to, layers)) {
        for (const NamedTensor& tensor : tensors) {
            if (tensor.name == old_name) {
                result.push_back(tensor);
                result.back().name = new_name;
            }
        }
    }
    return result;
}

nlohmann::ordered_json hub_config(const ml::Qwen2Config& c) {
    return {{"architectures", {"Qwen2ForCausalLM"}},
            {"model_type", "qwen2"},
            {"vocab_size", c.vocab_size},
            {"hidden_size", c.hidden_size},
            {"intermediate_size", c.intermediate_size},
            {"num_hidden_layers", c.num_hidden_layers},
            {"num_attention_heads", c.num_attention_heads},
            {"num_key_value_heads", c.num_key_value_heads},
            {"max_position_embeddings", c.max_position_embeddings},
            {"rms_norm_eps", c.rms_norm_eps},
            {"rope_theta", c.rope_theta},
            {"hidden_act", "silu"},
            {"tie_word_embeddings", c.tie_word_embeddings},
            {"torch_dtype", "float32"}};
}

}  // namespace

TestDecoderSpec decoder_3b_shape() {
    TestDecoderSpec spec;
    spec.config = {.vocab_size = 151936,
                   .hidden_size = 2048,
                   .intermediate_size = 11008,
                   .num_hidden_layers = 36,
                   .num_attention_heads = 16,
                   .num_key_value_heads = 2,
                   .max_position_embeddings = 32768,
                   .rms_norm_eps = 1e-6f,
                   .rope_theta = 1000000.0f,
                   .tie_word_embeddings = true};
    spec.matrix_dtype = ml::DType::Q4_K;
    spec.value_down_dtype = ml::DType::Q6_K;
    spec.embedding_dtype = ml::DType::Q6_K;
    return spec;
}

TestDecoderSpec decoder_half_b_shape() {
    TestDecoderSpec spec = decoder_3b_shape();
    spec.config.hidden_size = 896;
    spec.config.intermediate_size = 4864;
    spec.config.num_hidden_layers = 24;
    spec.config.num_attention_heads = 14;
    // 896 and 4864 are not whole 256-element blocks: the 32-element types serve.
    spec.matrix_dtype = ml::DType::Q4_0;
    spec.value_down_dtype = ml::DType::Q8_0;
    spec.embedding_dtype = ml::DType::Q8_0;
    return spec;
}

std::vector<NamedTensor> random_decoder_tensors(const TestDecoderSpec& spec) {
    const ml::Qwen2Config& c = spec.config;
    const Names& names = llm::gguf_qwen2_names();
    const size_t hidden = c.hidden_size, head_dim = c.head_dim();
    const size_t q_width = c.num_attention_heads * head_dim;
    const size_t kv_width = c.num_key_value_heads * head_dim;
    std::mt19937_64 random(spec.seed);
    std::vector<NamedTensor> tensors;
    const auto matrix = [&](const std::string& name, ml::DType dtype, size_t rows, size_t columns,
                            float scale, size_t layer = 0) {
        if (spec.matrix_type) {
            dtype = spec.matrix_type(
                std::string_view(name).substr(name.rfind('.', name.size() - 8) + 1), layer,
                columns);
        }
        tensors.push_back({name,
                           dtype,
                           {rows, columns},
                           random_tensor_data(dtype, rows, columns, scale, random)});
    };
    const auto vector = [&](const std::string& name, size_t width, float scale, float offset) {
        std::uniform_real_distribution<float> uniform(-scale, scale);
        std::vector<float> values(width);
        for (float& v : values) v = offset + uniform(random);
        tensors.push_back({name, ml::DType::F32, {width}, encode_floats(ml::DType::F32, values)});
    };
    const auto scale = [](size_t in) { return 1.7f / std::sqrt(static_cast<float>(in)); };

    matrix(names.token_embedding, spec.embedding_dtype, c.vocab_size, hidden, 1.0f);
    vector(names.output_norm, hidden, 0.2f, 1.0f);
    if (!c.tie_word_embeddings) {
        matrix(names.output, spec.matrix_dtype, c.vocab_size, hidden, scale(hidden));
    }
    for (size_t i = 0; i < c.num_hidden_layers; ++i) {
        const auto layer = fmt::format(fmt::runtime(names.layer), i);
        matrix(layer + names.attn_q, spec.matrix_dtype, q_width, hidden, scale(hidden), i);
        matrix(layer + names.attn_k, spec.matrix_dtype, kv_width, hidden, scale(hidden), i);
        matrix(layer + names.attn_v, spec.value_down_dtype, kv_width, hidden, scale(hidden), i);
        vector(layer + names.attn_q_bias, q_width, 0.3f, 0.0f);
        vector(layer + names.attn_k_bias, kv_width, 0.3f, 0.0f);
        vector(layer + names.attn_v_bias, kv_width, 0.3f, 0.0f);
        matrix(layer + names.attn_output, spec.matrix_dtype, hidden, q_width, scale(q_width), i);
        matrix(layer + names.ffn_gate, spec.matrix_dtype, c.intermediate_size, hidden,
               scale(hidden), i);
        matrix(layer + names.ffn_up, spec.matrix_dtype, c.intermediate_size, hidden, scale(hidden),
               i);
        matrix(layer + names.ffn_down, spec.value_down_dtype, hidden, c.intermediate_size,
               scale(c.intermediate_size), i);
        vector(layer + names.attn_norm, hidden, 0.2f, 1.0f);
        vector(layer + names.ffn_norm, hidden, 0.2f, 1.0f);
    }
    return tensors;
}

GgufMetadata decoder_gguf_metadata(const ml::Qwen2Config& c) {
    using ml::GgufType;
    using ml::GgufValue;
    const auto u32 = [](size_t v) { return GgufValue(GgufType::U32, uint64_t{v}); };
    return {
        {"general.architecture", GgufValue(GgufType::String, std::string("qwen2"))},
        {"qwen2.attention.head_count", u32(c.num_attention_heads)},
        {"qwen2.attention.head_count_kv", u32(c.num_key_value_heads)},
        {"qwen2.embedding_length", u32(c.hidden_size)},
        {"qwen2.context_length", u32(c.max_position_embeddings)},
        {"qwen2.block_count", u32(c.num_hidden_layers)},
        {"qwen2.feed_forward_length", u32(c.intermediate_size)},
        {"qwen2.attention.layer_norm_rms_epsilon",
         GgufValue(GgufType::F32, double{c.rms_norm_eps})},
        {"qwen2.rope.freq_base", GgufValue(GgufType::F32, double{c.rope_theta})},
    };
}

Status write_decoder_gguf(const std::filesystem::path& path, const ml::Qwen2Config& config,
                          const std::vector<NamedTensor>& gguf_tensors) {
    return write_gguf(path, decoder_gguf_metadata(config), gguf_tensors);
}

std::vector<NamedTensor> dequantized(const std::vector<NamedTensor>& tensors) {
    std::vector<NamedTensor> result;
    for (const NamedTensor& tensor : tensors) {
        if (!ml::is_quantized(tensor.dtype)) {
            result.push_back(tensor);
            continue;
        }
        size_t count = 1;
        for (size_t extent : tensor.shape) count *= extent;
        std::vector<float> values(count);
        ml::reference::dequantize(tensor.dtype, tensor.data.data(), values.data(), count);
        result.push_back(
            {tensor.name, ml::DType::F32, tensor.shape, encode_floats(ml::DType::F32, values)});
    }
    return result;
}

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

std::vector<NamedTensor> renamed_to_gguf(const std::vector<NamedTensor>& hub_tensors,
                                         size_t layers) {
    return renamed(hub_tensors, ml::hub_qwen2_names(), llm::gguf_qwen2_names(), layers);
}

std::vector<NamedTensor> renamed_to_hub(const std::vector<NamedTensor>& gguf_tensors,
                                        size_t layers) {
    return renamed(gguf_tensors, llm::gguf_qwen2_names(), ml::hub_qwen2_names(), layers);
}

Status write_decoder_folder(const std::filesystem::path& folder, const ml::Qwen2Config& config,
                            const std::vector<NamedTensor>& hub_tensors, size_t shards) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return fail("cannot create {}: {}", folder.string(), error.message());
    std::ofstream(folder / "config.json", std::ios::trunc) << hub_config(config).dump(2);
    if (shards <= 1) return write_safetensors(folder / "model.safetensors", hub_tensors);

    nlohmann::ordered_json weight_map = nlohmann::ordered_json::object();
    for (size_t shard = 0; shard < shards; ++shard) {
        const std::string file = fmt::format("model-{:05}-of-{:05}.safetensors", shard + 1, shards);
        std::vector<NamedTensor> part;
        for (size_t i = shard; i < hub_tensors.size(); i += shards) {
            part.push_back(hub_tensors[i]);
            weight_map[hub_tensors[i].name] = file;
        }
        if (auto written = write_safetensors(folder / file, part); !written) return written;
    }
    std::ofstream(folder / "model.safetensors.index.json", std::ios::trunc)
        << nlohmann::ordered_json{{"metadata", {{"total_size", 0}}}, {"weight_map", weight_map}}
               .dump(2);
    return {};
}

DecoderReference read_decoder_reference() {
    DecoderReference reference{
        std::filesystem::path(QS_FIXTURES_DIR) / "ml" / "qwen2_tiny", {}, {}};
    std::ifstream file(reference.folder / "expected.json");
    const auto expected = nlohmann::json::parse(file);
    reference.prompt = expected["token_ids"].get<std::vector<uint32_t>>();
    const auto logits = expected["logits"].get<std::vector<float>>();
    const size_t vocab = expected["vocab_size"];
    for (size_t row = 0; row < reference.prompt.size(); ++row) {
        reference.logits.emplace_back(
            logits.begin() + static_cast<std::ptrdiff_t>(row * vocab),
            logits.begin() + static_cast<std::ptrdiff_t>((row + 1) * vocab));
    }
    return reference;
}

void expect_logits_near(std::span<const float> actual, std::span<const float> expected,
                        float tolerance) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        ASSERT_NEAR(actual[i], expected[i], tolerance) << "logit " << i;
    }
}

}  // namespace app_lib::test
