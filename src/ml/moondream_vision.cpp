// Moondream 2's vision encoder and projection: loading and the forward pass.
#include "ml/moondream_vision.h"

#include <algorithm>
#include <array>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "ml/kernels.h"
#include "ml/pre_norm_encoder.h"

namespace app_lib::ml {
namespace {

// Turns planar pixels into one row of the decoder's width per patch. Pixels are regrouped into
// patch rows, embedded linearly and offset by the position table, then changed in place by each
// block, the final norm and the projection. Encoding sizes the shared work buffers before the
// blocks run, since a block writes through raw pointers and does not resize. Those buffers are
// overwritten by the next image, so one object handles one image at a time.
const std::string kVisual = "vision_encoder.encoder.model.visual.";
const std::string kProjection = "vision_encoder.projection.mlp.";

void add_into(float* x, const float* y, size_t count) {
    for (size_t i = 0; i < count; ++i) x[i] += y[i];
}

}  // namespace

Result<MoondreamVision> MoondreamVision::load(const ModelWeights& weights,
                                              const MoondreamVisionConfig& config,
                                              size_t text_width) {
    MoondreamVision vision;
    vision.config_ = config;
    vision.text_width_ = text_width;
    const size_t width = config.width, inner = config.intermediate;

    auto patch =
        load_stored_linear(weights, kVisual + "patch_embed.linear", width, config.patch_values());
    if (!patch) return fail(patch.error());
    vision.patch_embedding_ = std::move(*patch);
    // The shape check ties the table to the configured grid: another patch count is refused here
    // rather than read past its end during encoding.
    auto positions =
        weights.f32(kVisual + "pos_embed", std::array<size_t, 3>{1, config.patches(), width});
    if (!positions) return fail(positions.error());
    vision.positions_ = std::move(*positions);

    vision.blocks_.reserve(config.layers);
    for (size_t i = 0; i < config.layers; ++i) {
        const std::string base = fmt::format("{}blocks.{}.", kVisual, i);
        Block block;
        // Each slot points into the local block, so all layers are filled before the block is
        // moved into the list. Shapes are outputs × inputs; the fused projection has 3 × width
        // outputs.
        for (auto [slot, name, out, in] : {
                 std::tuple{&block.qkv, base + "attn.qkv", 3 * width, width},
                 std::tuple{&block.proj, base + "attn.proj", width, width},
                 std::tuple{&block.fc1, base + "mlp.fc1", inner, width},
                 std::tuple{&block.fc2, base + "mlp.fc2", width, inner},
             }) {
            auto linear = load_stored_linear(weights, name, out, in);
            if (!linear) return fail(linear.error());
            *slot = std::move(*linear);
        }
        for (auto [slot, name] :
             {std::pair{&block.norm1, base + "norm1"}, std::pair{&block.norm2, base + "norm2"}}) {
            auto norm = load_norm_layer(weights, name, width);
            if (!norm) return fail(norm.error());
            *slot = std::move(*norm);
        }
        vision.blocks_.push_back(std::move(block));
    }
    auto norm = load_norm_layer(weights, kVisual + "norm", width);
    if (!norm) return fail(norm.error());
    vision.final_norm_ = std::move(*norm);

    // The projection's two layers meet at projection_hidden, and the second one's output is the
    // text width passed in by the caller.
    auto fc1 = load_stored_linear(weights, kProjection + "fc1", config.projection_hidden, width);
    if (!fc1) return fail(fc1.error());
    auto fc2 =
        load_stored_linear(weights, kProjection + "fc2", text_width, config.projection_hidden);
    if (!fc2) return fail(fc2.error());
    vision.projection_fc1_ = std::move(*fc1);
    vision.projection_fc2_ = std::move(*fc2);
    return vision;
}

// Copies each patch into one contiguous row, the layout the linear embedding multiplies.
void MoondreamVision::gather_patches(std::span<const float> pixels) {
    const size_t side = config_.image_size(), patch = config_.patch_size;
    const size_t per_side = config_.patches_per_side, values = config_.patch_values();
    patches_.resize(config_.patches() * values);
    for (size_t py = 0; py < per_side; ++py) {
        for (size_t px = 0; px < per_side; ++px) {
            float* row = patches_.data() + (py * per_side + px) * values;
            for (size_t c = 0; c < config_.channels; ++c) {
                for (size_t dy = 0; dy < patch; ++dy) {
                    // Skips whole channels, then image rows, then columns. In the preset, channel
                    // 0, row 3 of the patch at py 1, px 2 starts at (14 + 3) × 378 + 28 = 6454 and
                    // lands at offset 42 of patch row 29.
                    const float* source =
                        pixels.data() + (c * side + py * patch + dy) * side + px * patch;
                    std::copy_n(source, patch, row + (c * patch + dy) * patch);
                }
            }
        }
    }
}

// Runs attention and then feed-forward, each on a normalised copy whose result is added to the
// untouched hidden rows. The second step therefore sees the first one's output.
Status MoondreamVision::run_block(const Block& block) {
    const size_t tokens = config_.patches(), width = config_.width;
    const size_t count = tokens * width;
    float* hidden = hidden_.data();
    float* normed = normed_.data();

    std::copy_n(hidden, count, normed);
    layer_norm(normed, nullptr, tokens, width, block.norm1.gamma.f32(), block.norm1.beta.f32(),
               config_.layer_norm_eps);
    if (auto s = block.qkv.apply(normed, tokens, qkv_.data()); !s) return s;
    const float* qkv = qkv_.data();
    // Query, key and value lie side by side in each row, so they are passed as three offsets into
    // one buffer with a stride of 3 × width instead of being split into copies.
    attend(qkv, 3 * width, qkv + width, qkv + 2 * width, 3 * width, tokens, tokens, width,
           config_.heads, false, context_.data());
    // The normalised copy has been consumed by now, so its buffer can take the output.
    if (auto s = block.proj.apply(context_.data(), tokens, normed); !s) return s;
    add_into(hidden, normed, count);

    std::copy_n(hidden, count, normed);
    layer_norm(normed, nullptr, tokens, width, block.norm2.gamma.f32(), block.norm2.beta.f32(),
               config_.layer_norm_eps);
    if (auto s = block.fc1.apply(normed, tokens, inner_.data()); !s) return s;
    gelu_tanh(inner_.data(), inner_.size());
    if (auto s = block.fc2.apply(inner_.data(), tokens, normed); !s) return s;
    add_into(hidden, normed, count);
    return {};
}

Status MoondreamVision::encode(std::span<const float> pixels, std::vector<float>& embeddings) {
    const size_t side = config_.image_size();
    // The patch copy does no bounds checks of its own and relies on this exact size.
    if (pixels.size() != config_.channels * side * side) {
        return fail("moondream image has {} values, expected {}", pixels.size(),
                    config_.channels * side * side);
    }
    const size_t tokens = config_.patches(), width = config_.width;
    gather_patches(pixels);
    hidden_.resize(tokens * width);
    if (auto s = patch_embedding_.apply(patches_.data(), tokens, hidden_.data()); !s) return s;
    add_into(hidden_.data(), positions_.f32(), tokens * width);

    normed_.resize(tokens * width);
    qkv_.resize(tokens * 3 * width);
    context_.resize(tokens * width);
    // The size must be exact, not just large enough, because the activation runs over the whole
    // vector. It also undoes the projection size left by the previous image.
    inner_.resize(tokens * config_.intermediate);
    for (const Block& block : blocks_) {
        if (auto s = run_block(block); !s) return s;
    }
    layer_norm(hidden_.data(), nullptr, tokens, width, final_norm_.gamma.f32(),
               final_norm_.beta.f32(), config_.layer_norm_eps);

    // The blocks are done with this buffer, so it is resized from the feed-forward width to the
    // projection's hidden width.
    inner_.resize(tokens * config_.projection_hidden);
    if (auto s = projection_fc1_.apply(hidden_.data(), tokens, inner_.data()); !s) return s;
    gelu_tanh(inner_.data(), inner_.size());
    embeddings.resize(tokens * text_width_);
    return projection_fc2_.apply(inner_.data(), tokens, embeddings.data());
}

}  // namespace app_lib::ml
