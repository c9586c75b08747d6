// Pre-norm transformer layers: loading and the forward pass.
#include "ml/pre_norm_encoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

namespace app_lib::ml {

// Loads a stack of transformer layers from named tensors and runs them over token rows held in a
// caller's workspace. load builds the layers one by one, taking each layer's combined projection
// from load_attention_projections, and gives up at the first error. forward sizes the scratch
// buffers, then calls run_layer for each layer in order; each call reads workspace.hidden and
// leaves its result there for the next. run_layer hands the projected rows to attend, which picks
// the attention kernel. The caller fills workspace.hidden with tokens × width values beforehand,
// since forward doesn't size it.
Result<LinearLayer> load_attention_projections(const ModelWeights& weights,
                                               const std::string& attention,
                                               std::span<const char* const> parts, size_t width,
                                               bool key_bias) {
    std::vector<Tensor> matrices;
    std::vector<float> biases(parts.size() * width, 0.0f);
    for (size_t part = 0; part < parts.size(); ++part) {
        const std::string base = attention + parts[part];
        auto weight = weights.matrix(base + ".weight", std::array{width, width});
        if (!weight) return fail(weight.error());
        matrices.push_back(std::move(*weight));
        // Skipping here leaves the key's slice at its initial zeros and never looks up the missing
        // tensor, which would fail the load. With width 512 and parts q, k, v, that slice is
        // 512..1023.
        if (std::string_view(parts[part]) == "k_proj" && !key_bias) continue;
        auto bias = weights.f32(base + ".bias", std::array{width});
        if (!bias) return fail(bias.error());
        std::copy_n(bias->f32(), width, biases.begin() + part * width);
    }
    // Pointers are taken only once matrices is complete, because a push_back that reallocates
    // would leave earlier ones dangling.
    std::vector<const Tensor*> stacked;
    for (const Tensor& matrix : matrices) stacked.push_back(&matrix);
    auto packed = PackedMatrix::pack(stacked);
    if (!packed) return fail(packed.error().context(attention + parts.front()));
    // Read before the move: within one call the arguments have no fixed order, so the size could
    // be taken from an emptied vector.
    const size_t total = biases.size();
    return LinearLayer{std::move(*packed),
                       Tensor::from_floats(std::move(biases), std::array{total})};
}

Result<PreNormEncoder> PreNormEncoder::load(const ModelWeights& weights, const std::string& prefix,
                                            const PreNormLayerNames& names,
                                            const PreNormShape& shape) {
    PreNormEncoder encoder;
    encoder.shape_ = shape;
    const size_t width = shape.width, inner = shape.inner;
    encoder.layers_.reserve(shape.layers);
    for (size_t i = 0; i < shape.layers; ++i) {
        const std::string base = fmt::format("{}{}.", prefix, i);
        // The part names are appended directly, so names.attention has to end with its own
        // separator.
        const std::string attention = base + names.attention;
        Layer layer;
        const char* const parts[] = {"q_proj", "k_proj", "v_proj"};
        auto qkv = load_attention_projections(weights, attention, parts, width, names.key_bias);
        if (!qkv) return fail(qkv.error());
        layer.qkv = std::move(*qkv);
        for (auto [slot, name, out, in] : {
                 std::tuple{&layer.out, attention + "out_proj", width, width},
                 std::tuple{&layer.fc1, base + names.fc1, inner, width},
                 std::tuple{&layer.fc2, base + names.fc2, width, inner},
             }) {
            auto linear = load_linear_layer(weights, std::array{name}, out, in);
            if (!linear) return fail(linear.error());
            *slot = std::move(*linear);
        }
        auto norm1 = load_norm_layer(weights, base + names.norm1, width);
        if (!norm1) return fail(norm1.error());
        auto norm2 = load_norm_layer(weights, base + names.norm2, width);
        if (!norm2) return fail(norm2.error());
        layer.norm1 = std::move(*norm1);
        layer.norm2 = std::move(*norm2);
        encoder.layers_.push_back(std::move(layer));
    }
    return encoder;
}

void attend(const float* q, size_t q_stride, const float* k, const float* v, size_t kv_stride,
            size_t q_len, size_t kv_len, size_t width, size_t heads, bool causal, float* out) {
    AttentionArgs args;
    args.q = q;
    args.k = k;
    args.v = v;
    args.out = out;
    args.heads = args.kv_heads = heads;
    // Integer division, so heads must be nonzero and divide width: 512 over 8 heads gives 64
    // values each and a scale of 1/8.
    args.head_dim = width / heads;
    args.q_stride = q_stride;
    args.kv_stride = kv_stride;
    args.out_stride = width;
    args.scale = 1.0f / std::sqrt(static_cast<float>(args.head_dim));
    // The packed kernel gets its length from starts, here one sequence of rows 0 to q_len, so it
    // serves only uncausal calls with equal lengths.
    if (causal || q_len != kv_len) {
        args.q_len = q_len;
        args.kv_len = kv_len;
        args.causal = causal;
        attention(args);
    } else {
        const size_t starts[] = {0, q_len};
        packed_attention(args, starts);
    }
}

void PreNormEncoder::run_layer(const Layer& layer, size_t tokens, bool causal,
                               PreNormWorkspace& workspace) const {
    const size_t width = shape_.width;
    float* hidden = workspace.hidden.data();
    float* normed = workspace.normed.data();
    // Normalizing a copy keeps hidden intact as the residual for the product below.
    std::copy(hidden, hidden + tokens * width, normed);
    layer_norm(normed, nullptr, tokens, width, layer.norm1.gamma.f32(), layer.norm1.beta.f32(),
               shape_.eps);
    gemm(normed, tokens, width, layer.qkv.weight, {.bias = layer.qkv.bias_data()},
         workspace.qkv.data(), 3 * width);
    const float* qkv = workspace.qkv.data();
    // Each row holds q, k and v side by side, hence the shared stride: at width 512, token 2's key
    // starts at 2 · 1536 + 512 = 3584.
    attend(qkv, 3 * width, qkv + width, qkv + 2 * width, 3 * width, tokens, tokens, width,
           shape_.heads, causal, workspace.context.data());
    gemm(workspace.context.data(), tokens, width, layer.out.weight,
         {.bias = layer.out.bias_data(), .residual = hidden}, hidden, width);

    // Copied again because hidden now includes the attention output, which the second half must
    // see.
    std::copy(hidden, hidden + tokens * width, normed);
    layer_norm(normed, nullptr, tokens, width, layer.norm2.gamma.f32(), layer.norm2.beta.f32(),
               shape_.eps);
    gemm(normed, tokens, width, layer.fc1.weight,
         {.bias = layer.fc1.bias_data(), .activation = shape_.activation},
         workspace.intermediate.data(), shape_.inner);
    gemm(workspace.intermediate.data(), tokens, shape_.inner, layer.fc2.weight,
         {.bias = layer.fc2.bias_data(), .residual = hidden}, hidden, width);
}

void PreNormEncoder::forward(size_t tokens, bool causal, PreNormWorkspace& workspace) const {
    const size_t width = shape_.width;
    // Resizing comes before the layers run, as run_layer takes raw pointers into these buffers.
    // Concurrent passes need separate workspaces.
    workspace.normed.resize(tokens * width);
    workspace.qkv.resize(tokens * 3 * width);
    workspace.context.resize(tokens * width);
    workspace.intermediate.resize(tokens * shape_.inner);
    for (const Layer& layer : layers_) run_layer(layer, tokens, causal, workspace);
}

}  // namespace app_lib::ml
