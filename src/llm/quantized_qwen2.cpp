// Building the quantized Qwen2 decoder from a GGUF file.
#include "llm/quantized_qwen2.h"

#include <fmt/format.h>

namespace app_lib::llm {
namespace {

// Fails when the key is missing or when its value does not convert to a u32. The result is widened
// to size_t so that read_config can store it directly through its target pointers.
Result<size_t> read_u32(const ml::GgufFile& file, std::string_view key) {
    auto value = file.metadata_value(key);
    if (!value) return fail(value.error());
    auto number = (*value)->as_u32();
    if (!number) return fail(number.error());
    return size_t{*number};
}

// The extent of `axis` of a tensor the loader needs before the shape checks.
Result<size_t> tensor_extent(const ml::GgufFile& file, const std::string& name, size_t axis) {
    auto tensor = file.tensor(name);
    if (!tensor) return fail(tensor.error());
    // The rank is checked before `dim`, so a tensor that is not a matrix gives an error naming its
    // shape instead of an axis lookup that might not fit it.
    if (tensor->rank() != 2) {
        return fail("tensor {} has shape {}, not a matrix", name, ml::shape_text(tensor->shape()));
    }
    return tensor->dim(axis);
}

// Fills the config from metadata first and from tensor shapes after that. The first failure ends
// it, except for the rotary base, so a partly filled config never reaches the model loader.
Result<ml::Qwen2Config> read_config(const ml::GgufFile& file) {
    ml::Qwen2Config config;
    for (const auto& [key, target] : {
             std::pair{"qwen2.attention.head_count", &config.num_attention_heads},
             std::pair{"qwen2.attention.head_count_kv", &config.num_key_value_heads},
             std::pair{"qwen2.embedding_length", &config.hidden_size},
             std::pair{"qwen2.context_length", &config.max_position_embeddings},
             std::pair{"qwen2.block_count", &config.num_hidden_layers},
         }) {
        auto value = read_u32(file, key);
        if (!value) return fail(value.error());
        *target = *value;
    }
    auto eps = file.metadata_value("qwen2.attention.layer_norm_rms_epsilon");
    if (!eps) return fail(eps.error());
    auto eps_value = (*eps)->as_f32();
    if (!eps_value) return fail(eps_value.error());
    config.rms_norm_eps = *eps_value;
    // The rotary base is optional: absent or of another type, the default stands.
    if (auto base = file.metadata_value("qwen2.rope.freq_base"); base) {
        if (auto value = (*base)->as_f32(); value) config.rope_theta = *value;
    }

    // Axis 0 of the embedding table counts its rows, one per vocabulary entry: a table of shape
    // [1000, 64] gives a vocab_size of 1000.
    auto vocab = tensor_extent(file, gguf_qwen2_names().token_embedding, 0);
    if (!vocab) return fail(vocab.error());
    config.vocab_size = *vocab;
    config.intermediate_size = 1;  // no layers, no feed-forward block
    if (config.num_hidden_layers > 0) {
        // Block 0 stands for all blocks here. The lookup is guarded because a file with a block
        // count of 0 need not hold this tensor, and asking for it would then fail the whole load.
        auto inner = tensor_extent(file, "blk.0.ffn_gate.weight", 0);
        if (!inner) return fail(inner.error());
        config.intermediate_size = *inner;
    }
    return config;
}

}  // namespace

// Built once, on the first call, and shared by reference for the rest of the program. `layer` is a
// pattern whose braces take the block number and which precedes the per-block names: block 3 with
// `attn_q` gives "blk.3.attn_q.weight".
const ml::Qwen2TensorNames& gguf_qwen2_names() {
    static const ml::Qwen2TensorNames names{
        .token_embedding = "token_embd.weight",
        .output_norm = "output_norm.weight",
        .output = "output.weight",
        .layer = "blk.{}.",
        .attn_q = "attn_q.weight",
        .attn_k = "attn_k.weight",
        .attn_v = "attn_v.weight",
        .attn_q_bias = "attn_q.bias",
        .attn_k_bias = "attn_k.bias",
        .attn_v_bias = "attn_v.bias",
        .attn_output = "attn_output.weight",
        .ffn_gate = "ffn_gate.weight",
        .ffn_up = "ffn_up.weight",
        .ffn_down = "ffn_down.weight",
        .attn_norm = "attn_norm.weight",
        .ffn_norm = "ffn_norm.weight",
    };
    return names;
}

Result<QuantizedQwen2Decoder> QuantizedQwen2Decoder::load_from_gguf(
    std::unique_ptr<ml::GgufFile> file) {
    // The config must be read before `file` is moved into `weights` below, since the move leaves
    // this pointer empty.
    auto config = read_config(*file);
    if (!config) return fail(config.error());
    // The tensors are views into the file's mapping, which they keep alive.
    const ml::ModelWeights weights(std::move(file));
    auto model = ml::Qwen2Model::load(weights, *config, gguf_qwen2_names(), true);
    if (!model) return fail(model.error());
    return QuantizedQwen2Decoder(std::move(*model));
}

Result<QuantizedQwen2Decoder> QuantizedQwen2Decoder::open(const std::filesystem::path& path) {
    auto file = ml::GgufFile::open(path);
    if (!file) return fail(file.error());
    return load_from_gguf(std::move(*file));
}

}  // namespace app_lib::llm
