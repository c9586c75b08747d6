// The published layouts of the downloaded models, and files written from them.
#include "support/published_model_files.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>

#include <fmt/format.h>

namespace app_lib::test {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// A fixture that cannot be opened leaves the stream without text, and the parse then throws, so a
// test stops here and not on an empty tokenizer.
ordered_json read_fixture(std::string_view name) {
    std::ifstream in(fs::path(QS_FIXTURES_DIR) / "tokenizer" / name);
    return ordered_json::parse(in);
}

// "normalized" is the opposite of "special" here: special tokens are matched in the raw text, the
// others after normalization. A tokenizer with other rules must overwrite the key, as
// qwen_tokenizer does.
ordered_json added_token(size_t id, std::string_view content, bool special, bool lstrip = false) {
    return {{"id", id},        {"content", content},     {"single_word", false}, {"lstrip", lstrip},
            {"rstrip", false}, {"normalized", !special}, {"special", special}};
}

// The XLM-R Unigram fixture with "<mask>" after its last piece, as the published
// vocabularies end, and the mask's left strip.
ordered_json xlmr_tokenizer() {
    ordered_json tokenizer = read_fixture("xlmr_unigram.json");
    ordered_json& vocab = tokenizer["model"]["vocab"];
    // Taken before the push, so the size is the index the new piece gets: in a vocabulary of 300
    // pieces, 0 to 299, the mask becomes 300. Reading it after the push would give an id one too
    // high.
    const size_t mask = vocab.size();
    // The vocabulary is an array, so this appends the two-element array of piece and score, the
    // form of a Unigram entry.
    vocab.push_back({"<mask>", 0.0});
    tokenizer["added_tokens"].push_back(added_token(mask, "<mask>", true, true));
    return tokenizer;
}

// sentence-transformers saved its 2021 tokenizers with the pipeline's 128-token
// limit in the file and without the keys later tokenizers versions write.
constexpr std::string_view kMiniLmConfig = R"({
  "_name_or_path": "old_models/paraphrase-multilingual-MiniLM-L12-v2/0_Transformer",
  "architectures": ["BertModel"],
  "attention_probs_dropout_prob": 0.1,
  "gradient_checkpointing": false,
  "hidden_act": "gelu",
  "hidden_dropout_prob": 0.1,
  "hidden_size": 384,
  "initializer_range": 0.02,
  "intermediate_size": 1536,
  "layer_norm_eps": 1e-12,
  "max_position_embeddings": 512,
  "model_type": "bert",
  "num_attention_heads": 12,
  "num_hidden_layers": 12,
  "pad_token_id": 0,
  "position_embedding_type": "absolute",
  "transformers_version": "4.7.0",
  "type_vocab_size": 2,
  "use_cache": true,
  "vocab_size": 250037
})";

// The single entry in id2label means one output, a relevance score for each pair. label2id is its
// inverse, so the two must change together.
constexpr std::string_view kBgeRerankerConfig = R"({
  "_name_or_path": "BAAI/bge-m3",
  "architectures": ["XLMRobertaForSequenceClassification"],
  "attention_probs_dropout_prob": 0.1,
  "bos_token_id": 0,
  "classifier_dropout": null,
  "eos_token_id": 2,
  "hidden_act": "gelu",
  "hidden_dropout_prob": 0.1,
  "hidden_size": 1024,
  "id2label": {"0": "LABEL_0"},
  "initializer_range": 0.02,
  "intermediate_size": 4096,
  "label2id": {"LABEL_0": 0},
  "layer_norm_eps": 1e-05,
  "max_position_embeddings": 8194,
  "model_type": "xlm-roberta",
  "num_attention_heads": 16,
  "num_hidden_layers": 24,
  "output_past": true,
  "pad_token_id": 1,
  "position_embedding_type": "absolute",
  "torch_dtype": "float32",
  "transformers_version": "4.38.1",
  "type_vocab_size": 1,
  "use_cache": true,
  "vocab_size": 250002
})";

// Each attention head is 896 / 14 = 64 wide, and the 2 key-value heads make the key and value
// projections 2 * 64 = 128 wide. Tied embeddings mean that the word table also serves as the
// output layer. A scaled-down shape has to keep hidden_size divisible by the number of heads.
constexpr std::string_view kQwenHalfBConfig = R"({
  "architectures": ["Qwen2ForCausalLM"],
  "attention_dropout": 0.0,
  "bos_token_id": 151643,
  "eos_token_id": 151645,
  "hidden_act": "silu",
  "hidden_size": 896,
  "initializer_range": 0.02,
  "intermediate_size": 4864,
  "max_position_embeddings": 32768,
  "max_window_layers": 21,
  "model_type": "qwen2",
  "num_attention_heads": 14,
  "num_hidden_layers": 24,
  "num_key_value_heads": 2,
  "rms_norm_eps": 1e-06,
  "rope_theta": 1000000.0,
  "sliding_window": 32768,
  "tie_word_embeddings": true,
  "torch_dtype": "bfloat16",
  "transformers_version": "4.43.1",
  "use_cache": true,
  "use_sliding_window": false,
  "vocab_size": 151936
})";

// The position in this array decides the token's id in qwen_tokenizer, so inserting or reordering
// entries shifts the ids after them. In the published numbering the first entry is 151643, the
// bos_token_id above, and "<|im_end|>" is 151643 + 2 = 151645, the eos_token_id.
constexpr AddedToken kQwenAddedTokens[] = {
    {"<|endoftext|>", true},        {"<|im_start|>", true},       {"<|im_end|>", true},
    {"<|object_ref_start|>", true}, {"<|object_ref_end|>", true}, {"<|box_start|>", true},
    {"<|box_end|>", true},          {"<|quad_start|>", true},     {"<|quad_end|>", true},
    {"<|vision_start|>", true},     {"<|vision_end|>", true},     {"<|vision_pad|>", true},
    {"<|image_pad|>", true},        {"<|video_pad|>", true},      {"<tool_call>", false},
    {"</tool_call>", false},        {"<|fim_prefix|>", false},    {"<|fim_middle|>", false},
    {"<|fim_suffix|>", false},      {"<|fim_pad|>", false},       {"<|repo_name|>", false},
    {"<|file_sep|>", false},
};

}  // namespace

// The input width comes last in the shape because materialize takes the last axis as the row
// length. For an input of 1024 the scale is 1.7 / 32, about 0.053.
void TensorTable::matrix(const std::string& name, size_t out, size_t in, ml::DType dtype) {
    specs_.push_back({name, dtype, {out, in}, 1.7f / std::sqrt(static_cast<float>(in))});
}

void TensorTable::vector(const std::string& name, size_t width, float scale, float offset) {
    specs_.push_back({name, ml::DType::F32, {width}, scale, offset});
}

// The bias has one value per output and is stored as F32 whatever the weight's type, so a block
// type is applied to the weight alone.
void TensorTable::linear(const std::string& name, size_t out, size_t in, ml::DType dtype,
                         bool bias) {
    matrix(name + ".weight", out, in, dtype);
    if (bias) vector(name + ".bias", out, 0.1f);
}

void TensorTable::norm(const std::string& name, size_t width) {
    vector(name + ".weight", width, 0.1f, 1.0f);
    vector(name + ".bias", width, 0.1f);
}

void TensorTable::table(const std::string& name, std::vector<size_t> shape, ml::DType dtype,
                        float scale, float offset) {
    specs_.push_back({name, dtype, std::move(shape), scale, offset});
}

// The zero scale and offset go unused: materialize branches on the last flag and counts upwards
// without drawing random values. The F32 here is not the stored type either, since stored_bytes
// and materialize both work with eight-byte integers.
void TensorTable::position_buffer(const std::string& name, size_t length) {
    specs_.push_back({name, ml::DType::F32, {1, length}, 0.0f, 0.0f, true});
}

// One generator runs through the whole table, so the same seed and table repeat the same data,
// while adding or resizing a random tensor changes the values of those after it. Position buffers
// take nothing from the generator.
std::vector<NamedTensor> TensorTable::materialize(uint64_t seed) const {
    std::mt19937_64 random(seed);
    std::vector<NamedTensor> tensors;
    tensors.reserve(specs_.size());
    for (const TensorSpec& spec : specs_) {
        // The product starts at 1, so an empty shape, a scalar such as "logit_scale", counts as
        // one element.
        const size_t count =
            std::accumulate(spec.shape.begin(), spec.shape.end(), size_t{1}, std::multiplies{});
        if (spec.position_buffer) {
            std::vector<std::byte> data(count * sizeof(int64_t));
            for (size_t i = 0; i < count; ++i) {
                const auto value = static_cast<int64_t>(i);
                std::memcpy(data.data() + i * sizeof value, &value, sizeof value);
            }
            tensors.push_back({spec.name, ml::DType::F32, spec.shape, std::move(data), "I64"});
            continue;
        }
        // Leading axes are folded into rows. A patch embedding of {768, 3, 32, 32} has 2359296
        // values, which makes 73728 rows of 32 columns; a scalar becomes one row of one column.
        const size_t columns = spec.shape.empty() ? 1 : spec.shape.back();
        auto data = random_tensor_data(spec.dtype, count / columns, columns, spec.scale, random);
        // The bytes are copied out as 32-bit floats, so a spec with an offset must be F32. That
        // holds for the norm weights and for "logit_scale"; a new spec with an offset has to keep
        // to it, or the copy would read the wrong number of bytes.
        if (spec.offset != 0.0f) {
            // Plain floats only: norms are never block-quantized.
            std::vector<float> values(count);
            std::memcpy(values.data(), data.data(), count * sizeof(float));
            for (float& v : values) v += spec.offset;
            data = encode_floats(spec.dtype, values);
        }
        tensors.push_back({spec.name, spec.dtype, spec.shape, std::move(data)});
    }
    return tensors;
}

// Works from the shapes alone, so the size of a full-scale model can be had without creating its
// data. A position buffer of 512 entries counts 512 * 8 = 4096 bytes.
size_t stored_bytes(const TensorTable& table) {
    size_t bytes = 0;
    for (const TensorSpec& spec : table.specs()) {
        const size_t count =
            std::accumulate(spec.shape.begin(), spec.shape.end(), size_t{1}, std::multiplies{});
        bytes +=
            spec.position_buffer ? count * sizeof(int64_t) : ml::storage_bytes(spec.dtype, count);
    }
    return bytes;
}

// Appends in a fixed order: embeddings, layers, then the optional heads. Since materialize follows
// table order, moving a line here changes the random values that a seed gives to the tensors
// behind it.
TensorTable encoder_tensors(const ml::BertConfig& config, const EncoderLayout& layout) {
    TensorTable t;
    const size_t hidden = config.hidden_size, inner = config.intermediate_size;
    const std::string embeddings = layout.prefix + "embeddings.";
    // Block types fit the word table only when its rows are whole blocks; the
    // other tables stay plain floats.
    const ml::DType matrix = layout.matrix_dtype;
    const bool blocks = ml::is_quantized(matrix);
    // With a hidden size of 384, blocks of 32 elements fill a row exactly twelve times and the
    // block type is kept; blocks of 256 would leave 128 over, so the table falls back to F32.
    const ml::DType word =
        hidden % ml::dtype_info(matrix).block_elements == 0 ? matrix : ml::DType::F32;
    // An unquantized matrix type carries over to the position and token type tables as well; F32
    // steps in for block types.
    const ml::DType plain = blocks ? ml::DType::F32 : matrix;
    t.table(embeddings + "word_embeddings.weight", {config.vocab_size, hidden}, word, 0.5f);
    if (layout.position_ids)
        t.position_buffer(embeddings + "position_ids", config.max_position_embeddings);
    t.table(embeddings + "position_embeddings.weight", {config.max_position_embeddings, hidden},
            plain, 0.5f);
    t.table(embeddings + "token_type_embeddings.weight", {config.type_vocab_size, hidden}, plain,
            0.5f);
    t.norm(embeddings + "LayerNorm", hidden);
    for (size_t i = 0; i < config.num_hidden_layers; ++i) {
        const std::string layer = fmt::format("{}encoder.layer.{}.", layout.prefix, i);
        t.linear(layer + "attention.self.query", hidden, hidden, matrix);
        t.linear(layer + "attention.self.key", hidden, hidden, matrix);
        t.linear(layer + "attention.self.value", hidden, hidden, matrix);
        t.linear(layer + "attention.output.dense", hidden, hidden, matrix);
        t.norm(layer + "attention.output.LayerNorm", hidden);
        // The feed-forward pair widens and narrows again. In the MiniLM shape this weight is
        // {1536, 384} and the one of "output.dense" is {384, 1536}.
        t.linear(layer + "intermediate.dense", inner, hidden, matrix);
        t.linear(layer + "output.dense", hidden, inner, matrix);
        t.norm(layer + "output.LayerNorm", hidden);
    }
    if (layout.pooler) t.linear(layout.prefix + "pooler.dense", hidden, hidden, matrix);
    if (layout.classifier) {
        // The classifier sits beside the encoder in the state dict, so its names do not take the
        // prefix: "classifier.dense" stands next to "roberta.encoder.layer.0." names.
        t.linear("classifier.dense", hidden, hidden, matrix);
        t.linear("classifier.out_proj", config.num_labels, hidden, matrix);
    }
    return t;
}

TensorTable clip_tensors(const ml::ClipConfig& config) {
    const ml::ClipTextConfig& text = config.text;
    const ml::ClipVisionConfig& vision = config.vision;
    const auto f32 = ml::DType::F32;
    TensorTable t;
    // Adds the layers of either tower, which differ in prefix and sizes alone. The names come out
    // as "text_model.encoder.layers.0.self_attn.k_proj.weight". Embeddings and outer norms are
    // added around the two calls because they do differ between text and image.
    const auto tower = [&](const std::string& prefix, const ml::ClipTowerConfig& c) {
        const size_t h = c.hidden_size;
        for (size_t i = 0; i < c.num_layers; ++i) {
            const std::string layer = fmt::format("{}encoder.layers.{}.", prefix, i);
            for (const char* part : {"k_proj", "v_proj", "q_proj", "out_proj"}) {
                t.linear(layer + "self_attn." + part, h, h, f32);
            }
            t.norm(layer + "layer_norm1", h);
            t.linear(layer + "mlp.fc1", c.intermediate_size, h, f32);
            t.linear(layer + "mlp.fc2", h, c.intermediate_size, f32);
            t.norm(layer + "layer_norm2", h);
        }
    };
    t.table("text_model.embeddings.token_embedding.weight", {text.vocab_size, text.hidden_size},
            f32, 0.5f);
    t.table("text_model.embeddings.position_embedding.weight",
            {text.max_positions, text.hidden_size}, f32, 0.5f);
    t.position_buffer("text_model.embeddings.position_ids", text.max_positions);
    tower("text_model.", text);
    t.norm("text_model.final_layer_norm", text.hidden_size);
    const size_t h = vision.hidden_size, p = vision.patch_size;
    t.table("vision_model.embeddings.class_embedding", {h}, f32, 0.5f);
    // A convolution kernel: each of the h outputs sees one whole patch, so the scale follows the
    // rule of TensorTable::matrix with the values of a patch as the input count.
    t.table("vision_model.embeddings.patch_embedding.weight", {h, vision.channels, p, p}, f32,
            1.7f / std::sqrt(static_cast<float>(vision.patch_values())));
    t.table("vision_model.embeddings.position_embedding.weight", {vision.tokens(), h}, f32, 0.5f);
    t.position_buffer("vision_model.embeddings.position_ids", vision.tokens());
    t.norm("vision_model.pre_layrnorm", h);  // the published spelling
    tower("vision_model.", vision);
    t.norm("vision_model.post_layernorm", h);
    // Both projections lead into the same space of projection_dim values, where text and image
    // vectors can be compared. They have no bias, hence the false.
    t.linear("visual_projection", config.projection_dim, h, f32, false);
    t.linear("text_projection", config.projection_dim, text.hidden_size, f32, false);
    // A zero scale leaves no random part, so the offset alone sets the value and the scalar equals
    // logit_scale_init.
    t.table("logit_scale", {}, f32, 0.0f, config.logit_scale_init);
    return t;
}

// Built on the first call and kept until the program ends, so callers may hold the reference. The
// string views in it point to literals, which live as long. The other repository functions work
// the same way.
const PublishedRepository& minilm_repository() {
    static const PublishedRepository repository{
        "sentence-transformers/paraphrase-multilingual-MiniLM-L12-v2",
        "main",
        {"config.json", "tokenizer.json", "model.safetensors"},
        kMiniLmConfig};
    return repository;
}

EncoderLayout minilm_layout() {
    return {.prefix = "", .position_ids = true, .pooler = true};
}

const PublishedRepository& bge_reranker_repository() {
    static const PublishedRepository repository{
        "BAAI/bge-reranker-v2-m3",
        "main",
        {"tokenizer.json", "config.json", "model.safetensors"},
        kBgeRerankerConfig};
    return repository;
}

// The position buffer and the pooler stay off by default, so encoder_tensors leaves both out and
// adds the classifier instead.
EncoderLayout bge_reranker_layout() {
    return {.prefix = "roberta.", .classifier = true};
}

const PublishedRepository& clip_repository() {
    static const PublishedRepository repository{
        "openai/clip-vit-base-patch32", "refs/pr/15", {"model.safetensors", "tokenizer.json"}, {}};
    return repository;
}

const PublishedRepository& moondream_repository() {
    static const PublishedRepository repository{
        "santiagomed/candle-moondream", "main", {"model-q4_0.gguf", "tokenizer.json"}, {}};
    return repository;
}

const PublishedRepository& qwen_half_b_repository() {
    static const PublishedRepository repository{
        "Qwen/Qwen2.5-0.5B-Instruct",
        "main",
        {"tokenizer.json", "config.json", "model.safetensors"},
        kQwenHalfBConfig};
    return repository;
}

ordered_json published_config(const PublishedRepository& repository, const ordered_json& changes) {
    ordered_json config = ordered_json::parse(repository.config_json);
    // merge_patch replaces the whole target when the patch is not an object, so the default
    // argument, a null, would wipe out the config without this check. In an object patch,
    // {"hidden_size": 64} replaces that one value and a null value removes its key.
    if (!changes.is_null()) config.merge_patch(changes);
    return config;
}

ordered_json minilm_tokenizer() {
    ordered_json tokenizer = xlmr_tokenizer();
    // Unlike bge_reranker_tokenizer, this one writes no truncation "direction" and no
    // "prepend_scheme" and drops "byte_fallback", so a reader of these files has to cope with the
    // keys being absent.
    tokenizer["truncation"] = {{"max_length", 128}, {"strategy", "LongestFirst"}, {"stride", 0}};
    // The doubled braces around "Fixed" make the object {"Fixed": 128}; a single pair would make
    // the array ["Fixed", 128].
    tokenizer["padding"] = {{"strategy", {{"Fixed", 128}}},
                            {"direction", "Right"},
                            {"pad_to_multiple_of", nullptr},
                            {"pad_id", 1},
                            {"pad_type_id", 0},
                            {"pad_token", "<pad>"}};
    // U+2581 stands for a space inside pieces. Pre-tokenizer and decoder share the object because
    // the decoder must turn back the same mark that the pre-tokenizer put in.
    const ordered_json metaspace = {
        {"type", "Metaspace"}, {"replacement", "\u2581"}, {"add_prefix_space", true}};
    tokenizer["pre_tokenizer"] = metaspace;
    tokenizer["decoder"] = metaspace;
    tokenizer["model"].erase("byte_fallback");
    return tokenizer;
}

ordered_json bge_reranker_tokenizer() {
    ordered_json tokenizer = xlmr_tokenizer();
    // The limit fits the 8194 positions of the config: XLM-R numbers positions from pad_token_id +
    // 1 = 2, which leaves 8194 - 2 = 8192 for tokens.
    tokenizer["truncation"] = {
        {"direction", "Right"}, {"max_length", 8192}, {"strategy", "LongestFirst"}, {"stride", 0}};
    const ordered_json metaspace = {{"type", "Metaspace"},
                                    {"replacement", "\u2581"},
                                    {"add_prefix_space", true},
                                    {"prepend_scheme", "always"}};
    tokenizer["pre_tokenizer"] = metaspace;
    tokenizer["decoder"] = metaspace;
    return tokenizer;
}

ordered_json clip_tokenizer() {
    return read_fixture("clip_bpe.json");  // no padding or truncation, as published
}

ordered_json qwen_tokenizer() {
    ordered_json tokenizer = read_fixture("qwen_bpe.json");
    // Added tokens continue the numbering of the base vocabulary. With 1000 fixture entries the 22
    // tokens get the ids 1000 to 1021, so "<|im_end|>" is 1002 and not the id in the published
    // config.
    const size_t first = tokenizer["model"]["vocab"].size();
    ordered_json added = ordered_json::array();
    for (size_t i = 0; i < std::size(kQwenAddedTokens); ++i) {
        const AddedToken& token = kQwenAddedTokens[i];
        ordered_json entry = added_token(first + i, token.content, token.special);
        // Overrides the value from added_token, which would be true for the tokens that are not
        // special, such as "<tool_call>".
        entry["normalized"] = false;
        added.push_back(std::move(entry));
    }
    // Replaces the fixture's own list instead of adding to it, so no id appears twice.
    tokenizer["added_tokens"] = std::move(added);
    tokenizer["model"]["continuing_subword_prefix"] = "";
    tokenizer["model"]["end_of_word_suffix"] = "";
    return tokenizer;
}

std::span<const AddedToken> qwen_added_tokens() {
    return kQwenAddedTokens;
}

// A folder that already exists is no error, and files in it with these names are replaced. The
// weights are written last, and their status is the one returned.
Status write_hub_folder(const fs::path& folder, const ordered_json& config,
                        const ordered_json& tokenizer, const std::string& weights,
                        const std::vector<NamedTensor>& tensors) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail("cannot create {}: {}", folder.string(), error.message());
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next one is begun.
    std::ofstream(folder / "config.json", std::ios::trunc) << config.dump(2);
    std::ofstream(folder / "tokenizer.json", std::ios::trunc) << tokenizer.dump();
    return write_safetensors(folder / weights, tensors);
}

}  // namespace app_lib::test
