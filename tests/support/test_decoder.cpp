// Random-weight Qwen2 decoders as GGUF files.
#include "support/test_decoder.h"

#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "llm/quantized_qwen2.h"
#include "support/published_model_files.h"

namespace app_lib::test {
namespace {

using Names = ml::Qwen2TensorNames;
// Pointers to members let one loop read the same field from two Names objects. These three names
// are used whole, without a layer prefix.
constexpr std::string Names::*kGlobalFields[] = {&Names::token_embedding, &Names::output_norm,
                                                 &Names::output};
// These are suffixes, joined to the formatted layer prefix. A tensor whose field is absent from
// both lists gets no pair, so renamed would drop it.
constexpr std::string Names::*kLayerFields[] = {
    &Names::attn_q,      &Names::attn_k,      &Names::attn_v,      &Names::attn_q_bias,
    &Names::attn_k_bias, &Names::attn_v_bias, &Names::attn_output, &Names::ffn_gate,
    &Names::ffn_up,      &Names::ffn_down,    &Names::attn_norm,   &Names::ffn_norm};

// Every tensor name of a `layers`-layer model under `from`, paired with its name under `to`.
std::vector<std::pair<std::string, std::string>> name_pairs(const Names& from, const Names& to,
                                                            size_t layers) {
    // Three global pairs come first, then twelve for each layer: a 2-layer model gives 3 + 2 * 12
    // = 27 pairs.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (auto field : kGlobalFields) pairs.emplace_back(from.*field, to.*field);
    for (size_t i = 0; i < layers; ++i) {
        // The layer pattern is a string known at run time, which fmt's compile-time format check
        // cannot accept, hence fmt::runtime.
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
    // The result follows the order of the pairs, not that of the input. A pair without a matching
    // tensor, such as the output of a tied model, adds nothing.
    for (const auto& [old_name, new_name] : name_pairs(from, to, layers)) {
        for (const NamedTensor& tensor : tensors) {
            if (tensor.name == old_name) {
                // The whole tensor is copied and the name replaced on the copy, so the caller's
                // tensors keep their names.
                result.push_back(tensor);
                result.back().name = new_name;
            }
        }
    }
    return result;
}

}  // namespace

TestDecoderSpec decoder_3b_shape() {
    // matrix_type, output_dtype and seed keep their defaults here, and the shapes built on this
    // one inherit them.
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
    // The K types work in 256-element blocks, so row widths must divide evenly: 2048 is 8 blocks
    // and 11008 is 43.
    spec.matrix_dtype = ml::DType::Q4_K;
    spec.value_down_dtype = ml::DType::Q6_K;
    spec.embedding_dtype = ml::DType::Q6_K;  // the tied output's type
    spec.more_bits_layers = true;
    return spec;
}

TestDecoderSpec decoder_7b_shape() {
    // Whatever is not overwritten below comes from the 3B shape: context length, epsilon, rope
    // base, the matrix and value/down types, and more_bits_layers.
    TestDecoderSpec spec = decoder_3b_shape();
    spec.config.vocab_size = 152064;
    spec.config.hidden_size = 3584;
    spec.config.intermediate_size = 18944;
    spec.config.num_hidden_layers = 28;
    spec.config.num_attention_heads = 28;
    spec.config.num_key_value_heads = 4;
    // Untied, so decoder_tensor_table adds a separate output matrix. The embedding no longer
    // doubles as the output and takes the plain matrix type, while output_dtype carries the wider
    // one.
    spec.config.tie_word_embeddings = false;
    spec.embedding_dtype = ml::DType::Q4_K;
    spec.output_dtype = ml::DType::Q6_K;
    return spec;
}

bool more_bits_layer(size_t layer, size_t layers) {
    // Integer division sets the bounds. For 36 layers they are 4 and 31: layers 0 to 3 and 31 to
    // 35 qualify, and between them 6, 9 and so on up to 30, 18 in all. The first test also keeps
    // the unsigned subtraction from wrapping, since it is reached only when layer is at least
    // layers / 8.
    return layer < layers / 8 || layer >= 7 * layers / 8 || (layer - layers / 8) % 3 == 2;
}

TestDecoderSpec decoder_half_b_shape() {
    // The vocabulary, the 2 key/value heads and the tied output carry over from the 3B shape.
    TestDecoderSpec spec = decoder_3b_shape();
    spec.config.hidden_size = 896;
    spec.config.intermediate_size = 4864;
    spec.config.num_hidden_layers = 24;
    spec.config.num_attention_heads = 14;
    // 896 and 4864 are not whole 256-element blocks: the 32-element types serve.
    spec.matrix_dtype = ml::DType::Q4_0;
    spec.value_down_dtype = ml::DType::Q8_0;
    spec.embedding_dtype = ml::DType::Q8_0;
    // With this off, the value and down projections take value_down_dtype on all layers, not just
    // on those more_bits_layer picks.
    spec.more_bits_layers = false;
    return spec;
}

TensorTable decoder_tensor_table(const TestDecoderSpec& spec) {
    const ml::Qwen2Config& c = spec.config;
    const Names& names = llm::gguf_qwen2_names();
    const size_t hidden = c.hidden_size, head_dim = c.head_dim();
    const size_t q_width = c.num_attention_heads * head_dim;
    // Keys and values have fewer heads than queries, so their matrices have fewer rows. With a
    // head_dim of 128, 16 query heads give 2048 and 2 key/value heads give 256.
    const size_t kv_width = c.num_key_value_heads * head_dim;
    const size_t inner = c.intermediate_size;
    // A file's own mix, where `matrix_type` is set: the type from the matrix's
    // name without its layer's prefix, its layer and its width.
    const auto type_of = [&](const std::string& name, ml::DType dtype, size_t layer,
                             size_t columns) {
        // Without a matrix_type callback, the type chosen by the caller stands.
        if (!spec.matrix_type) return dtype;
        // The search starts 8 characters from the end, just before ".weight", and so finds the dot
        // that ends the layer prefix: "blk.0.attn_v.weight" becomes "attn_v.weight". For
        // "output.weight" no dot is found, and npos + 1 wraps to 0, which keeps the whole name.
        return spec.matrix_type(std::string_view(name).substr(name.rfind('.', name.size() - 8) + 1),
                                layer, columns);
    };
    TensorTable t;
    t.table(names.token_embedding, {c.vocab_size, hidden},
            type_of(names.token_embedding, spec.embedding_dtype, 0, hidden), 1.0f);
    t.vector(names.output_norm, hidden, 0.2f, 1.0f);
    // A tied model gets no output tensor at all; the embedding serves in its place.
    if (!c.tie_word_embeddings) {
        t.matrix(names.output, c.vocab_size, hidden,
                 type_of(names.output, spec.output_dtype.value_or(spec.matrix_dtype), 0, hidden));
    }
    for (size_t i = 0; i < c.num_hidden_layers; ++i) {
        const auto layer = fmt::format(fmt::runtime(names.layer), i);
        // In the 3B shape, layer 6 gets Q6_K here and layer 4 gets Q4_K. The result is still only
        // a proposal, as add passes it through type_of.
        const ml::DType value_down =
            !spec.more_bits_layers || more_bits_layer(i, c.num_hidden_layers)
                ? spec.value_down_dtype
                : spec.matrix_dtype;
        // The input size is the row width, so it is what matrix_type receives as columns.
        const auto add = [&](const std::string& name, size_t out, size_t in, ml::DType dtype) {
            t.matrix(name, out, in, type_of(name, dtype, i, in));
        };
        add(layer + names.attn_q, q_width, hidden, spec.matrix_dtype);
        add(layer + names.attn_k, kv_width, hidden, spec.matrix_dtype);
        add(layer + names.attn_v, kv_width, hidden, value_down);
        // Biases are as long as their projection's output, and as vectors they bypass type_of. The
        // attention output and the feed-forward matrices have none.
        t.vector(layer + names.attn_q_bias, q_width, 0.3f);
        t.vector(layer + names.attn_k_bias, kv_width, 0.3f);
        t.vector(layer + names.attn_v_bias, kv_width, 0.3f);
        add(layer + names.attn_output, hidden, q_width, spec.matrix_dtype);
        add(layer + names.ffn_gate, inner, hidden, spec.matrix_dtype);
        add(layer + names.ffn_up, inner, hidden, spec.matrix_dtype);
        // The down projection goes from inner back to hidden, so its row width is
        // intermediate_size, unlike that of the gate and up matrices.
        add(layer + names.ffn_down, hidden, inner, value_down);
        t.vector(layer + names.attn_norm, hidden, 0.2f, 1.0f);
        t.vector(layer + names.ffn_norm, hidden, 0.2f, 1.0f);
    }
    return t;
}

std::vector<NamedTensor> random_decoder_tensors(const TestDecoderSpec& spec) {
    return decoder_tensor_table(spec).materialize(spec.seed);
}

namespace {

using ml::GgufType;
using ml::GgufValue;

GgufValue gguf_text(std::string text) {
    return GgufValue(GgufType::String, std::move(text));
}

GgufValue gguf_u32(size_t value) {
    // The number is held as 64 bits; the U32 tag gives its type in the file.
    return GgufValue(GgufType::U32, uint64_t{value});
}

GgufValue gguf_texts(const std::vector<std::string>& texts) {
    std::vector<GgufValue> items;
    for (const std::string& text : texts) items.push_back(gguf_text(text));
    // The array states its element type itself, so an empty list is still an array of strings.
    return GgufValue(GgufType::Array, ml::GgufArray(GgufType::String, std::move(items)));
}

// The ChatML core of the Qwen2.5 template; no loader here reads it.
constexpr const char* kChatTemplate =
    "{%- for message in messages %}{{- '<|im_start|>' + message.role + '\\n' + "
    "message.content + '<|im_end|>' + '\\n' }}{%- endfor %}{%- if add_generation_prompt %}"
    "{{- '<|im_start|>assistant\\n' }}{%- endif %}";

// tokenizer.ggml.* as convert_hf_to_gguf writes a Qwen2 BPE tokenizer: every id
// up to the vocabulary (the unused ones as "[PAD<id>]"), its type (1 normal, 3
// control, 4 user-defined), the merges, and the special ids.
void append_tokenizer(GgufMetadata& metadata, const nlohmann::ordered_json& tokenizer,
                      size_t vocab_size) {
    std::vector<std::string> tokens(vocab_size);
    // All ids start as normal tokens (1); the added tokens below change their own entries.
    std::vector<GgufValue> types(vocab_size, GgufValue(GgufType::I32, int64_t{1}));
    // Placeholders go in first, so that ids named by the vocabulary or the added tokens overwrite
    // them and the gaps stay filled.
    for (size_t id = 0; id < vocab_size; ++id) tokens[id] = fmt::format("[PAD{}]", id);
    for (const auto& [token, id] : tokenizer["model"]["vocab"].items()) {
        // Ids beyond the model's vocabulary are skipped, since a small test model can be paired
        // with a larger tokenizer and the write would fall outside the vector.
        if (id.get<size_t>() < vocab_size) tokens[id.get<size_t>()] = token;
    }
    std::map<std::string, size_t> special;
    // Added tokens come after the vocabulary, so their content and type win where both use an id.
    for (const auto& added : tokenizer["added_tokens"]) {
        const size_t id = added["id"];
        if (id >= vocab_size) continue;
        tokens[id] = added["content"];
        types[id] = GgufValue(GgufType::I32, int64_t{added["special"].get<bool>() ? 3 : 4});
        // An added token skipped for its id is not recorded here, so looking it up below fails.
        special[added["content"]] = id;
    }
    std::vector<std::string> merges;
    for (const auto& merge : tokenizer["model"]["merges"]) {
        // A merge may be one string, "a b", or a pair, ["a", "b"]; both are written as "a b".
        merges.push_back(merge.is_string()
                             ? merge.get<std::string>()
                             : merge[0].get<std::string>() + " " + merge[1].get<std::string>());
    }
    metadata.emplace_back("tokenizer.ggml.model", gguf_text("gpt2"));
    metadata.emplace_back("tokenizer.ggml.pre", gguf_text("qwen2"));
    metadata.emplace_back("tokenizer.ggml.tokens", gguf_texts(tokens));
    metadata.emplace_back(
        "tokenizer.ggml.token_type",
        GgufValue(GgufType::Array, ml::GgufArray(GgufType::I32, std::move(types))));
    metadata.emplace_back("tokenizer.ggml.merges", gguf_texts(merges));
    // at() throws std::out_of_range when the tokenizer has no such added token or its id does not
    // fit vocab_size. A tokenizer passed here must therefore have both "<|im_end|>" and
    // "<|endoftext|>" within the vocabulary.
    metadata.emplace_back("tokenizer.ggml.eos_token_id", gguf_u32(special.at("<|im_end|>")));
    metadata.emplace_back("tokenizer.ggml.padding_token_id", gguf_u32(special.at("<|endoftext|>")));
    // The start id repeats the padding id, and add_bos_token below is false, telling readers not
    // to prepend it.
    metadata.emplace_back("tokenizer.ggml.bos_token_id", gguf_u32(special.at("<|endoftext|>")));
    metadata.emplace_back("tokenizer.ggml.add_bos_token", GgufValue(GgufType::Bool, false));
    metadata.emplace_back("tokenizer.chat_template", gguf_text(kChatTemplate));
}

}  // namespace

GgufMetadata decoder_gguf_metadata(const ml::Qwen2Config& c,
                                   const nlohmann::ordered_json& tokenizer) {
    // The qwen2.* values follow the config, while the general.* entries are constants, whatever
    // the tensors' types. Floats are held as double but tagged F32.
    GgufMetadata metadata = {
        {"general.architecture", gguf_text("qwen2")},
        {"general.type", gguf_text("model")},
        {"general.name", gguf_text("Qwen2.5 Instruct")},
        {"general.finetune", gguf_text("Instruct")},
        {"general.basename", gguf_text("Qwen2.5")},
        {"general.license", gguf_text("apache-2.0")},
        {"general.languages", gguf_texts({"en"})},
        {"qwen2.block_count", gguf_u32(c.num_hidden_layers)},
        {"qwen2.context_length", gguf_u32(c.max_position_embeddings)},
        {"qwen2.embedding_length", gguf_u32(c.hidden_size)},
        {"qwen2.feed_forward_length", gguf_u32(c.intermediate_size)},
        {"qwen2.attention.head_count", gguf_u32(c.num_attention_heads)},
        {"qwen2.attention.head_count_kv", gguf_u32(c.num_key_value_heads)},
        {"qwen2.rope.freq_base", GgufValue(GgufType::F32, double{c.rope_theta})},
        {"qwen2.attention.layer_norm_rms_epsilon",
         GgufValue(GgufType::F32, double{c.rms_norm_eps})},
        {"general.file_type", gguf_u32(15)},  // Q4_K_M
    };
    // The default argument is a null JSON value, which leaves out the tokenizer keys and the chat
    // template. The vocabulary size comes from the config, so the token list is as long as the
    // embedding has rows.
    if (!tokenizer.is_null()) append_tokenizer(metadata, tokenizer, c.vocab_size);
    metadata.emplace_back("general.quantization_version", gguf_u32(2));
    return metadata;
}

Status write_decoder_gguf(const std::filesystem::path& path, const ml::Qwen2Config& config,
                          const std::vector<NamedTensor>& gguf_tensors,
                          const nlohmann::ordered_json& tokenizer) {
    // The tensors must already have GGUF names and shapes that fit the config, as nothing is
    // renamed or compared here.
    return write_gguf(path, decoder_gguf_metadata(config, tokenizer), gguf_tensors);
}

std::vector<NamedTensor> renamed_to_gguf(const std::vector<NamedTensor>& hub_tensors,
                                         size_t layers) {
    // Only names change; shapes, types and data are copied as they are.
    return renamed(hub_tensors, ml::hub_qwen2_names(), llm::gguf_qwen2_names(), layers);
}

std::vector<NamedTensor> renamed_to_hub(const std::vector<NamedTensor>& gguf_tensors,
                                        size_t layers) {
    // The reverse mapping. A round trip restores the names of the tensors it keeps, though their
    // order becomes that of name_pairs.
    return renamed(gguf_tensors, llm::gguf_qwen2_names(), ml::hub_qwen2_names(), layers);
}

}  // namespace app_lib::test
