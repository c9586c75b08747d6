// The Phi text decoder: weight loading and the cached forward step.
#include "ml/phi_decoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "ml/kernels.h"

namespace app_lib::ml {
namespace {

// Loads the decoder and runs new rows of embeddings on top of the positions already cached. A run
// copies its input into the hidden rows, passes them through the blocks, which append keys and
// values to their layer's cache, and projects the last row to logits. The cached position count is
// shared by all layers: it selects the rotary angles and the cache rows to write, and must stay
// fixed until the last block has run.
const std::string kTransformer = "text_model.transformer.";
const std::string kHead = "text_model.lm_head.";

}  // namespace

Result<PhiDecoder> PhiDecoder::load(const ModelWeights& weights, const PhiDecoderConfig& config) {
    PhiDecoder decoder;
    decoder.config_ = config;
    const size_t width = config.width, inner = config.intermediate, vocab = config.padded_vocab();

    // The padded row count is the shape required of the file, here and for the output layer, so
    // the logits cover the padding rows too.
    auto embedding = weights.matrix(kTransformer + "embd.wte.weight", std::array{vocab, width});
    if (!embedding) return fail(embedding.error());
    decoder.token_embedding_ = std::move(*embedding);

    decoder.blocks_.reserve(config.layers);
    for (size_t i = 0; i < config.layers; ++i) {
        const std::string base = fmt::format("{}h.{}.", kTransformer, i);
        Block block;
        for (auto [slot, name, out, in] : {
                 std::tuple{&block.qkv, base + "mixer.Wqkv", 3 * width, width},
                 std::tuple{&block.out, base + "mixer.out_proj", width, width},
                 std::tuple{&block.fc1, base + "mlp.fc1", inner, width},
                 std::tuple{&block.fc2, base + "mlp.fc2", width, inner},
             }) {
            auto linear = load_stored_linear(weights, name, out, in);
            if (!linear) return fail(linear.error());
            *slot = std::move(*linear);
        }
        auto norm = load_norm_layer(weights, base + "ln", width);
        if (!norm) return fail(norm.error());
        block.norm = std::move(*norm);
        decoder.blocks_.push_back(std::move(block));
    }
    auto output_norm = load_norm_layer(weights, kHead + "ln", width);
    if (!output_norm) return fail(output_norm.error());
    decoder.output_norm_ = std::move(*output_norm);
    auto output = load_stored_linear(weights, kHead + "linear", vocab, width);
    if (!output) return fail(output.error());
    decoder.output_ = std::move(*output);

    // Angles are prepared for max_positions positions, the same limit forward() enforces before a
    // block reads them.
    decoder.rotary_ = rotary_tables(config.rotary_dim, config.max_positions, config.rope_base);
    decoder.cache_.resize(config.layers);
    return decoder;
}

Status PhiDecoder::embed(std::span<const uint32_t> ids, float* out) const {
    return embedding_lookup(token_embedding_, ids, out);
}

void PhiDecoder::clear_cache() {
    for (LayerCache& layer : cache_) {
        // Swapping with an empty vector gives up the storage, which clear() would keep.
        std::vector<float>().swap(layer.keys);
        std::vector<float>().swap(layer.values);
    }
    cached_ = 0;
}

Result<std::span<const float>> PhiDecoder::forward_token(uint32_t id) {
    // A buffer separate from the hidden rows is needed, because forward() assigns those from the
    // span it is given.
    token_.resize(config_.width);
    if (auto embedded = embed(std::span(&id, 1), token_.data()); !embedded) {
        return fail(embedded.error());
    }
    return forward(token_);
}

Result<std::span<const float>> PhiDecoder::forward(std::span<const float> embeddings) {
    const size_t width = config_.width, context = config_.max_positions;
    const size_t rows = embeddings.size() / width;
    if (rows == 0 || embeddings.size() % width != 0) {
        return fail("{} input values are not whole rows of {}", embeddings.size(), width);
    }
    // The cached count never exceeds the context, so the subtraction cannot wrap. With 2000 of
    // 2048 positions cached, 48 more rows pass and 49 are refused.
    if (rows > context - cached_) {
        return fail("positions {} to {} run past the context length of {}", cached_,
                    cached_ + rows - 1, context);
    }
    hidden_.assign(embeddings.begin(), embeddings.end());
    for (size_t i = 0; i < blocks_.size(); ++i) {
        if (auto ran = run_block(i, rows); !ran) {
            // Some layers may already have stored rows for this run, so the whole sequence is
            // dropped and the caller has to start again from position 0.
            clear_cache();
            return fail(ran.error());
        }
    }
    // Advanced only after every layer has written its rows at the old count.
    cached_ += rows;

    // Only the last row predicts the next position, so a long prompt costs one output projection
    // rather than one per row.
    normed_.assign(hidden_.end() - static_cast<std::ptrdiff_t>(width), hidden_.end());
    layer_norm(normed_.data(), nullptr, 1, width, output_norm_.gamma.f32(), output_norm_.beta.f32(),
               config_.layer_norm_eps);
    logits_.resize(config_.padded_vocab());
    if (auto projected = output_.apply(normed_.data(), 1, logits_.data()); !projected) {
        return fail(projected.error());
    }
    return std::span<const float>(logits_);
}

// Runs one block over the new rows, with attention reaching back over the cached ones.
Status PhiDecoder::run_block(size_t index, size_t rows) {
    const Block& block = blocks_[index];
    LayerCache& cache = cache_[index];
    const size_t width = config_.width, heads = config_.heads, head_dim = config_.head_dim();
    const size_t keys = cached_ + rows, count = rows * width;

    normed_.assign(hidden_.begin(), hidden_.end());
    layer_norm(normed_.data(), nullptr, rows, width, block.norm.gamma.f32(), block.norm.beta.f32(),
               config_.layer_norm_eps);

    qkv_.resize(rows * 3 * width);
    if (auto s = block.qkv.apply(normed_.data(), rows, qkv_.data()); !s) return s;
    // The rotated part of each query and key head, at the new positions.
    for (size_t part = 0; part < 2; ++part) {
        // Parts 0 and 1 are query and key; values are not rotated. In the preset, head 1 of the
        // key starts at 2048 + 64 = 2112 in each row of 6144, and the tables are entered at the
        // first new position.
        for (size_t h = 0; h < heads; ++h) {
            rotary_embedding(qkv_.data() + part * width + h * head_dim, rows, 1, config_.rotary_dim,
                             3 * width, rotary_.cos_at(cached_), rotary_.sin_at(cached_),
                             RopeLayout::Halves);
        }
    }
    // Grown by whole runs of positions: a caption's cache holds about 800
    // positions of 16 KiB (keys and values) per layer, and doubling would
    // hold up to twice that.
    constexpr size_t kGrowth = 128;
    if (cache.keys.capacity() < keys * width) {
        // For 730 positions this reserves 768, and the next reallocation comes at position 769,
        // for 896.
        const size_t reserved = (keys + kGrowth - 1) / kGrowth * kGrowth * width;
        cache.keys.reserve(reserved);
        cache.values.reserve(reserved);
    }
    // Resizing keeps the earlier positions and makes room for the new rows behind them.
    cache.keys.resize(keys * width);
    cache.values.resize(keys * width);
    for (size_t r = 0; r < rows; ++r) {
        const float* row = qkv_.data() + r * 3 * width;
        // Keys are stored after rotation, so later steps reuse them without rotating again.
        std::copy_n(row + width, width, cache.keys.data() + (cached_ + r) * width);
        std::copy_n(row + 2 * width, width, cache.values.data() + (cached_ + r) * width);
    }

    context_.resize(count);
    // Queries cover just the new rows while keys and values cover all positions so far. Queries
    // are read straight from the fused rows, hence their wider stride.
    attention({.q = qkv_.data(),
               .k = cache.keys.data(),
               .v = cache.values.data(),
               .out = context_.data(),
               .batch = 1,
               .heads = heads,
               .kv_heads = heads,
               .q_len = rows,
               .kv_len = keys,
               .head_dim = head_dim,
               .q_stride = 3 * width,
               .kv_stride = width,
               .out_stride = width,
               .causal = true,
               .scale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(head_dim)))});
    // Attention output gets its own buffer because the feed-forward layer still needs the
    // normalised input.
    attended_.resize(count);
    if (auto s = block.out.apply(context_.data(), rows, attended_.data()); !s) return s;

    inner_.resize(rows * config_.intermediate);
    if (auto s = block.fc1.apply(normed_.data(), rows, inner_.data()); !s) return s;
    gelu_tanh(inner_.data(), inner_.size());
    // The normalised rows were last read by fc1, so they can now be overwritten.
    if (auto s = block.fc2.apply(inner_.data(), rows, normed_.data()); !s) return s;
    // Both branches are added together at the end, so neither sees the other's result.
    for (size_t i = 0; i < count; ++i) hidden_[i] += attended_[i] + normed_[i];
    return {};
}

}  // namespace app_lib::ml
