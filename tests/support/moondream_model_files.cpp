/*
 * Writes Moondream models as GGUF files, either with random weights in a requested shape or with
 * the weights of a committed reference, and loads the reference's expected outputs. For random
 * models, the vision and text halves are appended to one tensor list, which is then written in a
 * single call. Tensor names and shapes are spelled out here, so they have to stay in step with
 * what the model loader looks up.
 */
#include "support/moondream_model_files.h"

#include <cmath>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/decoder_folder.h"
#include "support/test_model_files.h"

namespace app_lib::test {
namespace {

const std::filesystem::path kReference =
    std::filesystem::path(QS_FIXTURES_DIR) / "ml" / "moondream_tiny";

// Adds matrices of a chosen type to the random tensors of the base class. They draw on the same
// generator, so the order of the calls, along with the seed, determines the weights.
class MoondreamTensors : public RandomTensors {
  public:
    explicit MoondreamTensors(const MoondreamSpec& spec) : RandomTensors(spec.seed), spec_(spec) {}

    void matrix(const std::string& name, size_t out, size_t in, ml::DType dtype) {
        const size_t block = ml::dtype_info(dtype).block_elements;
        // A row is stored in whole blocks, so a row length that does not divide evenly falls back
        // to F32: with blocks of 32, rows of 64 keep the block type and rows of 48 do not.
        if (in % block != 0) dtype = ml::DType::F32;
        // Shrinks with the root of the row length, so sums over many inputs do not grow with the
        // width: 64 inputs give 1.7 / 8 = 0.2125.
        const float scale = 1.7f / std::sqrt(static_cast<float>(in));
        tensors_.push_back(
            {name, dtype, {out, in}, random_tensor_data(dtype, out, in, scale, random_)});
    }
    // In the test model's matrix type (float where its blocks do not fit), with a float bias.
    void linear(const std::string& name, size_t out, size_t in) {
        matrix(name + ".weight", out, in, spec_.matrix_dtype);
        add(name + ".bias", {out}, 0.1f);
    }

  private:
    // A reference, so the spec must outlive this object.
    const MoondreamSpec& spec_;
};

void add_vision(MoondreamTensors& t, const ml::MoondreamConfig& config) {
    const ml::MoondreamVisionConfig& v = config.vision;
    const std::string visual = "vision_encoder.encoder.model.visual.";
    // The patch embedding is a linear layer over the flattened values of one patch, not a
    // convolution.
    t.linear(visual + "patch_embed.linear", v.width, v.patch_values());
    t.add(visual + "pos_embed", {1, v.patches(), v.width}, 0.5f);
    for (size_t i = 0; i < v.layers; ++i) {
        const std::string block = fmt::format("{}blocks.{}.", visual, i);
        t.norm(block + "norm1", v.width);
        // Query, key and value share one matrix, hence three times the width in outputs.
        t.linear(block + "attn.qkv", 3 * v.width, v.width);
        t.linear(block + "attn.proj", v.width, v.width);
        t.norm(block + "norm2", v.width);
        t.linear(block + "mlp.fc1", v.intermediate, v.width);
        t.linear(block + "mlp.fc2", v.width, v.intermediate);
    }
    t.norm(visual + "norm", v.width);
    t.linear("vision_encoder.projection.mlp.fc1", v.projection_hidden, v.width);
    // Ends at the text model's width, so that image embeddings can stand beside token embeddings
    // in the decoder's input.
    t.linear("vision_encoder.projection.mlp.fc2", config.text.width, v.projection_hidden);
}

void add_text(MoondreamTensors& t, const MoondreamSpec& spec) {
    const ml::PhiDecoderConfig& c = spec.config.text;
    // The token table, the output matrix and the output bias all take the padded size, so they
    // have to change together.
    const size_t vocab = c.padded_vocab();
    t.matrix("text_model.transformer.embd.wte.weight", vocab, c.width, spec.vocabulary_dtype);
    for (size_t i = 0; i < c.layers; ++i) {
        const std::string block = fmt::format("text_model.transformer.h.{}.", i);
        // A text block has a single norm, where a vision block has one before the attention and
        // one before the MLP.
        t.norm(block + "ln", c.width);
        t.linear(block + "mixer.Wqkv", 3 * c.width, c.width);
        t.linear(block + "mixer.out_proj", c.width, c.width);
        t.linear(block + "mlp.fc1", c.intermediate, c.width);
        t.linear(block + "mlp.fc2", c.width, c.intermediate);
    }
    t.norm("text_model.lm_head.ln", c.width);
    t.matrix("text_model.lm_head.linear.weight", vocab, c.width, spec.vocabulary_dtype);
    std::vector<float> bias(vocab, 0.0f);
    // The other biases are zero, so 100 decides the greedy choice as long as the random logits
    // stay far below it. at() throws if the token lies outside the padded vocabulary.
    if (spec.favoured_token) bias.at(*spec.favoured_token) = 100.0f;
    // Pushed directly because add() would fill the bias with random values.
    t.tensors().push_back({"text_model.lm_head.linear.bias",
                           ml::DType::F32,
                           {vocab},
                           encode_floats(ml::DType::F32, bias)});
}

}  // namespace

Status write_moondream_gguf(const std::filesystem::path& path, const MoondreamSpec& spec) {
    MoondreamTensors tensors(spec);
    add_vision(tensors, spec.config);
    add_text(tensors, spec);
    return write_gguf(path, {}, tensors.tensors(), 32, spec.gguf_version);
}

MoondreamSpec published_moondream_spec(const ml::MoondreamConfig& config) {
    // Members not named here keep their defaults: no favoured token and seed 1.
    return {.config = config,
            .matrix_dtype = ml::DType::Q4_0,
            .vocabulary_dtype = ml::DType::Q4_0,
            .gguf_version = 2};
}

ml::MoondreamConfig small_moondream_config(size_t vocab_size) {
    // Starts from the full model so that fields not set below, such as the patch size and the
    // patches per side, keep its values and images are cut up as before.
    ml::MoondreamConfig config = ml::MoondreamConfig::moondream2();
    // Rows of 32 and 64 elements are whole 32-element blocks, so the layers between these widths
    // can still be stored as Q4_0.
    config.vision.width = 32;
    config.vision.intermediate = 64;
    config.vision.layers = 2;
    config.vision.heads = 2;
    config.vision.projection_hidden = 64;
    config.text.vocab_size = vocab_size;
    // An image's 27 × 27 = 729 patches fit, with 295 positions left for text.
    config.text.max_positions = 1024;
    config.text.width = 32;
    config.text.intermediate = 64;
    config.text.layers = 2;
    // Must divide the width: 32 / 4 gives heads of 8 values, of which the rotary dimension below
    // covers 4.
    config.text.heads = 4;
    config.text.rotary_dim = 4;
    return config;
}

MoondreamReference read_moondream_reference() {
    std::ifstream file(kReference / "expected.json");
    // Throws a parse error if the file is missing or malformed, so a test does not run on with an
    // empty reference.
    const nlohmann::json json = nlohmann::json::parse(file);
    MoondreamReference reference;
    // The keys read from here on must exist: on a const object, operator[] requires that and does
    // not add a missing one.
    const nlohmann::json& v = json["vision"];
    reference.config.vision = {.channels = v["channels"],
                               .patch_size = v["patch_size"],
                               .patches_per_side = v["patches_per_side"],
                               .width = v["width"],
                               .intermediate = v["intermediate"],
                               .layers = v["layers"],
                               .heads = v["heads"],
                               .projection_hidden = v["projection_hidden"],
                               .layer_norm_eps = json["layer_norm_eps"]};
    const nlohmann::json& t = json["text"];
    // The rotary base is fixed here instead of being read from the JSON, so a reference made with
    // another base needs this value changed too. The norm epsilon is the same top-level value that
    // the vision half uses.
    reference.config.text = {.vocab_size = t["vocab_size"],
                             .pad_vocab_multiple = t["pad_vocab_multiple"],
                             .max_positions = t["max_positions"],
                             .width = t["width"],
                             .intermediate = t["intermediate"],
                             .layers = t["layers"],
                             .heads = t["heads"],
                             .rotary_dim = t["rotary_dim"],
                             .rope_base = 10000.0f,
                             .layer_norm_eps = json["layer_norm_eps"]};
    reference.before = json["before"].get<std::vector<uint32_t>>();
    reference.prompt = json["prompt"].get<std::vector<uint32_t>>();
    reference.greedy_tokens = json["greedy_tokens"].get<std::vector<uint32_t>>();
    reference.image_embeddings = json["image_embeddings"].get<std::vector<float>>();
    reference.step_logits = json["step_logits"].get<std::vector<std::vector<float>>>();
    return reference;
}

Status write_moondream_reference_gguf(const std::filesystem::path& path) {
    // The weights keep the names and types they have in the safetensors file; a read error goes to
    // the caller before anything is written.
    auto tensors = read_tensors(kReference / "model.safetensors");
    if (!tensors) return fail(tensors.error());
    return write_gguf(path, {}, *tensors);
}

std::vector<float> moondream_reference_pixels(const ml::MoondreamVisionConfig& vision) {
    const size_t side = vision.image_size();
    std::vector<float> pixels(vision.channels * side * side);
    for (size_t c = 0; c < vision.channels; ++c) {
        for (size_t y = 0; y < side; ++y) {
            for (size_t x = 0; x < side; ++x) {
                // Has to stay the formula that the reference was made with, otherwise the expected
                // embeddings no longer belong to these pixels. The sum is kept in double and
                // narrowed once, when the pixel is stored.
                const double angle = 0.37 * static_cast<double>(c) + 0.11 * static_cast<double>(y) -
                                     0.07 * static_cast<double>(x);
                // One whole channel follows another. With a side of 378, c = 1, y = 2, x = 3 lands
                // at (378 + 2) · 378 + 3 = 143643.
                pixels[(c * side + y) * side + x] = static_cast<float>(std::sin(angle) * 0.9);
            }
        }
    }
    return pixels;
}

}  // namespace app_lib::test
