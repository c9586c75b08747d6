// CLIP dual encoder: weight loading and the two forward passes.
#include "ml/clip.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "ml/kernels.h"

namespace app_lib::ml {
namespace {

// The row of `table` of each position 0 .. tokens − 1, added to `hidden`.
void add_positions(float* hidden, const Tensor& table, size_t tokens, size_t width) {
    // The table is read as one flat run from its first row, so position i lands on row i without
    // an index. Nothing here checks the length: callers must keep tokens within the table's rows,
    // which embed_text does by its max_positions test and embed_image by using the same
    // vision.tokens() the table was loaded with.
    const float* positions = table.f32();
    for (size_t i = 0; i < tokens * width; ++i) hidden[i] += positions[i];
}

// A tower's layers under "<tower>encoder.layers.N.".
Result<PreNormEncoder> load_tower(const ModelWeights& weights, const std::string& tower,
                                  const ClipTowerConfig& config) {
    // Both towers share these layer names and differ only in the prefix and in the sizes taken
    // from their own config.
    const PreNormLayerNames names{"self_attn.", "layer_norm1", "layer_norm2", "mlp.fc1", "mlp.fc2"};
    const PreNormShape shape{config.hidden_size, config.intermediate_size, config.num_layers,
                             config.num_heads,   config.layer_norm_eps,    Activation::QuickGelu};
    return PreNormEncoder::load(weights, tower + "encoder.layers.", names, shape);
}

}  // namespace

Result<ClipModel> ClipModel::load(const ModelWeights& weights, const ClipConfig& config) {
    // Every expected tensor shape below is derived from the config, so it is validated before any
    // weight is looked up.
    if (auto valid = config.validate(); !valid) return fail(valid.error());
    ClipModel model;
    model.config_ = config;
    const ClipTextConfig& text = config.text;
    const ClipVisionConfig& vision = config.vision;

    auto tokens = weights.matrix("text_model.embeddings.token_embedding.weight",
                                 std::array{text.vocab_size, text.hidden_size});
    if (!tokens) return fail(tokens.error());
    auto text_positions = weights.f32("text_model.embeddings.position_embedding.weight",
                                      std::array{text.max_positions, text.hidden_size});
    if (!text_positions) return fail(text_positions.error());
    auto text_tower = load_tower(weights, "text_model.", text);
    if (!text_tower) return fail(text_tower.error());
    auto final_norm = load_norm_layer(weights, "text_model.final_layer_norm", text.hidden_size);
    if (!final_norm) return fail(final_norm.error());
    auto text_projection = load_linear_layer(weights, std::array{std::string("text_projection")},
                                             config.projection_dim, text.hidden_size, Bias::Absent);
    if (!text_projection) return fail(text_projection.error());
    // Members are filled only once the whole text half has loaded. An error in either half returns
    // before `model` does, so a caller never receives a partly loaded encoder.
    model.token_embedding_ = std::move(*tokens);
    model.text_positions_ = std::move(*text_positions);
    model.text_ = std::move(*text_tower);
    model.final_norm_ = std::move(*final_norm);
    model.text_projection_ = std::move(*text_projection);

    const size_t width = vision.hidden_size;
    auto class_embedding =
        weights.f32("vision_model.embeddings.class_embedding", std::array{width});
    if (!class_embedding) return fail(class_embedding.error());
    auto vision_positions = weights.f32("vision_model.embeddings.position_embedding.weight",
                                        std::array{vision.tokens(), width});
    if (!vision_positions) return fail(vision_positions.error());
    // The convolution's kernels, each flattened in (channel, row, column) order:
    // the order in which gather_patches lays out a patch.
    const std::string patch_name = "vision_model.embeddings.patch_embedding.weight";
    auto kernels = weights.matrix(
        patch_name, std::array{width, vision.channels, vision.patch_size, vision.patch_size});
    if (!kernels) return fail(kernels.error());
    // Merges the last three dimensions without moving values: with 3 channels and patches of 16 ×
    // 16, each kernel becomes a row of 3 · 16 · 16 = 768 weights. One matrix product then gives
    // the dot product of every patch with every kernel.
    auto flat = kernels->reshape(std::array{width, vision.patch_values()});
    if (!flat) return fail(flat.error().context(patch_name));
    auto patch_matrix = PackedMatrix::pack(*flat);
    if (!patch_matrix) return fail(patch_matrix.error().context(patch_name));
    // The spelling "layrnorm" is the tensor's real name in published CLIP weights; correcting it
    // here would make the lookup miss.
    auto pre_norm = load_norm_layer(weights, "vision_model.pre_layrnorm", width);
    if (!pre_norm) return fail(pre_norm.error());
    auto vision_tower = load_tower(weights, "vision_model.", vision);
    if (!vision_tower) return fail(vision_tower.error());
    auto post_norm = load_norm_layer(weights, "vision_model.post_layernorm", width);
    if (!post_norm) return fail(post_norm.error());
    auto visual_projection =
        load_linear_layer(weights, std::array{std::string("visual_projection")},
                          config.projection_dim, width, Bias::Absent);
    if (!visual_projection) return fail(visual_projection.error());
    model.class_embedding_ = std::move(*class_embedding);
    model.vision_positions_ = std::move(*vision_positions);
    // The patch embedding carries no bias, which is why embed_image hands gemm an empty one.
    model.patch_embedding_ = LinearLayer{std::move(*patch_matrix), {}};
    model.pre_norm_ = std::move(*pre_norm);
    model.vision_ = std::move(*vision_tower);
    model.post_norm_ = std::move(*post_norm);
    model.visual_projection_ = std::move(*visual_projection);
    return model;
}

void ClipModel::project(const float* row, const NormLayer& norm, float eps,
                        const LinearLayer& projection, ClipWorkspace& workspace,
                        std::vector<float>& features) const {
    // The width comes from the projection's input size, so the same code serves both towers. The
    // row is copied first because layer_norm works in place, and the encoder's output in the
    // workspace stays as it was.
    const size_t width = projection.weight.in();
    workspace.pooled.assign(row, row + width);
    layer_norm(workspace.pooled.data(), nullptr, 1, width, norm.gamma.f32(), norm.beta.f32(), eps);
    features.resize(projection.weight.out());
    gemm(workspace.pooled.data(), 1, width, projection.weight, {}, features.data(),
         features.size());
}

Status ClipModel::embed_text(std::span<const uint32_t> ids, ClipWorkspace& workspace,
                             std::vector<float>& features) const {
    const ClipTextConfig& text = config_.text;
    // The upper bound keeps add_positions inside the position table, and the lower one guarantees
    // that max_element below finds an id to point at.
    if (ids.empty() || ids.size() > text.max_positions) {
        return fail("a CLIP text takes 1 to {} token ids, not {}", text.max_positions, ids.size());
    }
    const size_t width = text.hidden_size;
    // An alias, not a copy: the encoder works on this buffer of the workspace, so the embeddings
    // written here are its input and the same rows hold its output afterwards.
    std::vector<float>& hidden = workspace.layers.hidden;
    hidden.resize(ids.size() * width);
    if (auto looked_up = embedding_lookup(token_embedding_, ids, hidden.data()); !looked_up) {
        return looked_up;
    }
    add_positions(hidden.data(), text_positions_, ids.size(), width);
    text_.forward(ids.size(), true, workspace.layers);
    // max_element returns the first of equal maxima, so a text padded with its end token still
    // uses the real end: ids {49406, 320, 1125, 49407, 49407} give 3. As the pass is causal, the
    // tokens after that position have no influence on its row.
    const size_t end = std::ranges::max_element(ids) - ids.begin();
    project(hidden.data() + end * width, final_norm_, text.layer_norm_eps, text_projection_,
            workspace, features);
    return {};
}

// rows: one row of patch_values() per patch, patches in row order.
void ClipModel::gather_patches(std::span<const float> pixels, float* rows) const {
    const ClipVisionConfig& vision = config_.vision;
    const size_t side = vision.patches_per_side(), p = vision.patch_size, image = vision.image_size;
    for (size_t py = 0; py < side; ++py) {
        for (size_t px = 0; px < side; ++px) {
            // Patches are numbered left to right, then top to bottom. From here the pointer only
            // advances, through p values per copy, so the loop nesting of channel, then y, fixes
            // the layout and must match the flattened kernels.
            float* row = rows + (py * side + px) * vision.patch_values();
            for (size_t c = 0; c < vision.channels; ++c) {
                for (size_t y = 0; y < p; ++y) {
                    // Planar offset: whole channels, then whole image rows, then columns. With
                    // image 4 and p 2, channel 1, py 1, px 0, y 1 gives (1 · 4 + 1 · 2 + 1) · 4 +
                    // 0 = 28, the start of the last row in the second plane.
                    const float* source = pixels.data() + (c * image + py * p + y) * image + px * p;
                    row = std::copy(source, source + p, row);
                }
            }
        }
    }
}

Status ClipModel::embed_image(std::span<const float> pixels, ClipWorkspace& workspace,
                              std::vector<float>& features) const {
    const ClipVisionConfig& vision = config_.vision;
    const size_t expected = vision.channels * vision.image_size * vision.image_size;
    // gather_patches reads by computed offsets with no bounds checks of its own, so the size has
    // to match exactly before it runs.
    if (pixels.size() != expected) {
        return fail("a CLIP image takes {} values ({} × {} × {}), not {}", expected,
                    vision.channels, vision.image_size, vision.image_size, pixels.size());
    }
    const size_t width = vision.hidden_size, tokens = vision.tokens();
    workspace.layers.hidden.resize(tokens * width);
    // One token is the class embedding, so there are tokens − 1 patches, such as 196 of 197 for a
    // 14 × 14 grid.
    workspace.patches.resize((tokens - 1) * vision.patch_values());
    gather_patches(pixels, workspace.patches.data());
    // Taken after the resize, which may move the buffer.
    float* hidden = workspace.layers.hidden.data();
    // Row 0 holds the class embedding and the patches follow from row 1, hence `hidden + width` as
    // the product's output. Positions are added afterwards because their table covers the class
    // row too.
    std::copy_n(class_embedding_.f32(), width, hidden);
    gemm(workspace.patches.data(), tokens - 1, vision.patch_values(), patch_embedding_.weight, {},
         hidden + width, width);
    add_positions(hidden, vision_positions_, tokens, width);
    layer_norm(hidden, nullptr, tokens, width, pre_norm_.gamma.f32(), pre_norm_.beta.f32(),
               vision.layer_norm_eps);
    // Not causal, unlike the text pass: row 0 has to attend to the patches that come after it,
    // since it alone is projected as the image's feature.
    vision_.forward(tokens, false, workspace.layers);
    project(hidden, post_norm_, vision.layer_norm_eps, visual_projection_, workspace, features);
    return {};
}

}  // namespace app_lib::ml
