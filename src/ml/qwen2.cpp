// Qwen2 decoder: weight loading by name and the cached forward step.
#include "ml/qwen2.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "ml/cached_attention.h"
#include "ml/kernels.h"
#include "ml/quantized_matmul.h"

namespace app_lib::ml {
namespace {

// A weight by name with its shape checked; a missing one fails with the message
// of the file's own reader, which names the tensor.
Result<Tensor> read_weight(const ModelWeights& weights, const std::string& name,
                           std::span<const size_t> shape, bool matrix) {
    if (!weights.contains(name)) {
        // The name is absent, so the source's reader is asked for it purely to obtain its error
        // text.
        auto missing = weights.source().tensor(name);
        if (!missing) return fail(missing.error());
        // Reached when the source does find the tensor although the weights do not list it: there
        // is no reader error to pass on, so one is made here.
        return fail("missing tensor {}", name);
    }
    // Matrices go through matrix(), whose result the products take in whatever type it has; norms
    // and biases are read later through f32(), so they are fetched as floats here.
    return matrix ? weights.matrix(name, shape) : weights.f32(name, shape);
}

// Block-quantized weights go through the integer products where they are the
// faster way (every decoder step; long prompts of the types the tiles take),
// else through the blocked float products. Products of one input that take
// the integer products share its rounding.
Status project(const float* x, size_t rows, std::span<const QuantizedProduct> products) {
    std::array<QuantizedProduct, kMaxGroupedProducts> integer;
    size_t count = 0;
    for (const QuantizedProduct& p : products) {
        // Float products run at once, integer ones are gathered and run after the loop, so outputs
        // can be written in another order than listed. No y may therefore overlap x or another
        // product's y. A product beyond the array's room takes the float path instead of being
        // dropped.
        if (quantized_product_suits(*p.weight, rows) && count < integer.size()) {
            integer[count++] = p;
        } else if (auto s = matmul_weight(x, rows, *p.weight, p.bias, p.y); !s) {
            return s;
        }
    }
    // Everything went through the float products, so there is no group to run.
    if (count == 0) return {};
    return matmul_quantized_group(x, rows, std::span(integer).first(count));
}

Status project(const float* x, size_t rows, const Tensor& weight, const float* bias, float* y) {
    const QuantizedProduct product{&weight, bias, y};
    return project(x, rows, std::span(&product, 1));
}

// gate = silu(x · gate_weightᵀ) ⊙ (x · up_weightᵀ), with up as scratch: the
// integer products gate each piece where it was made.
Status gated_product(const float* x, size_t rows, const Tensor& gate_weight,
                     const Tensor& up_weight, float* gate, float* up) {
    // Both halves must suit the integer path to be gated piecewise. If just one does, project
    // chooses a path for each half separately and the gating follows as a pass of its own.
    if (quantized_product_suits(gate_weight, rows) && quantized_product_suits(up_weight, rows)) {
        return matmul_quantized_gated(x, rows, {&gate_weight, nullptr, gate},
                                      {&up_weight, nullptr, up});
    }
    const QuantizedProduct halves[] = {{&gate_weight, nullptr, gate}, {&up_weight, nullptr, up}};
    if (auto s = project(x, rows, halves); !s) return s;
    // Needs both products finished. Dimension 0 of a weight is its output width, so this covers
    // rows × inner values.
    silu_multiply(gate, up, rows * gate_weight.dim(0));
    return {};
}

// Fewer new positions than this attend over the cache one query at a time.
constexpr size_t kCachedAttentionRows = 32;

void add_rows(float* x, const float* y, size_t count) {
    for (size_t i = 0; i < count; ++i) x[i] += y[i];
}

}  // namespace

// The table is built on the first call and lives until the program ends, so the reference may be
// kept. The per-layer names are suffixes of the layer pattern: layer 0 gives
// "model.layers.0.self_attn.q_proj.weight".
const Qwen2TensorNames& hub_qwen2_names() {
    static const Qwen2TensorNames names{
        .token_embedding = "model.embed_tokens.weight",
        .output_norm = "model.norm.weight",
        .output = "lm_head.weight",
        .layer = "model.layers.{}.",
        .attn_q = "self_attn.q_proj.weight",
        .attn_k = "self_attn.k_proj.weight",
        .attn_v = "self_attn.v_proj.weight",
        .attn_q_bias = "self_attn.q_proj.bias",
        .attn_k_bias = "self_attn.k_proj.bias",
        .attn_v_bias = "self_attn.v_proj.bias",
        .attn_output = "self_attn.o_proj.weight",
        .ffn_gate = "mlp.gate_proj.weight",
        .ffn_up = "mlp.up_proj.weight",
        .ffn_down = "mlp.down_proj.weight",
        .attn_norm = "input_layernorm.weight",
        .ffn_norm = "post_attention_layernorm.weight",
    };
    return names;
}

Result<Qwen2Model> Qwen2Model::load(const ModelWeights& weights, const Qwen2Config& config,
                                    const Qwen2TensorNames& names, bool output_fallback) {
    if (auto checked = check_qwen2_config(config); !checked) return fail(checked.error());
    const size_t hidden = config.hidden_size, vocab = config.vocab_size;
    // Queries may have more heads than keys and values: 14 heads, 2 key/value heads and a head_dim
    // of 64 give a q_width of 896 and a kv_width of 128.
    const size_t q_width = config.num_attention_heads * config.head_dim();
    const size_t kv_width = config.num_key_value_heads * config.head_dim();
    const size_t inner = config.intermediate_size;

    Qwen2Weights w;
    // Shapes are {outputs, inputs}. The embedding's {vocab, hidden} is also the output
    // projection's shape, which is what lets one tensor stand in for the other below.
    auto embedding = read_weight(weights, names.token_embedding, std::array{vocab, hidden}, true);
    if (!embedding) return fail(embedding.error());
    w.token_embedding = std::move(*embedding);
    auto output_norm = read_weight(weights, names.output_norm, std::array{hidden}, false);
    if (!output_norm) return fail(output_norm.error());
    w.output_norm = std::move(*output_norm);
    // An output tensor that is present is loaded even when the fallback is allowed; without the
    // fallback, a missing one is an error from read_weight.
    if (output_fallback && !weights.contains(names.output)) {
        w.output = w.token_embedding;  // tied: one copy serves both
    } else {
        auto output = read_weight(weights, names.output, std::array{vocab, hidden}, true);
        if (!output) return fail(output.error());
        w.output = std::move(*output);
    }

    w.layers.reserve(config.num_hidden_layers);
    for (size_t i = 0; i < config.num_hidden_layers; ++i) {
        // fmt::runtime is needed because the pattern is known only at run time and cannot be
        // checked by the compiler.
        const std::string prefix = fmt::format(fmt::runtime(names.layer), i);
        Qwen2LayerWeights layer;
        // The entries hold references into names and layer, so layer must stay in place until the
        // loop below has filled every target; it is moved into w.layers only after that.
        const struct {
            const std::string& suffix;
            Tensor& target;
            std::vector<size_t> shape;
            bool matrix;
        } parts[] = {
            {names.attn_q, layer.attn_q, {q_width, hidden}, true},
            {names.attn_k, layer.attn_k, {kv_width, hidden}, true},
            {names.attn_v, layer.attn_v, {kv_width, hidden}, true},
            {names.attn_q_bias, layer.attn_q_bias, {q_width}, false},
            {names.attn_k_bias, layer.attn_k_bias, {kv_width}, false},
            {names.attn_v_bias, layer.attn_v_bias, {kv_width}, false},
            {names.attn_output, layer.attn_output, {hidden, q_width}, true},
            {names.ffn_gate, layer.ffn_gate, {inner, hidden}, true},
            {names.ffn_down, layer.ffn_down, {hidden, inner}, true},
            {names.ffn_up, layer.ffn_up, {inner, hidden}, true},
            {names.attn_norm, layer.attn_norm, {hidden}, false},
            {names.ffn_norm, layer.ffn_norm, {hidden}, false},
        };
        for (const auto& part : parts) {
            auto tensor = read_weight(weights, prefix + part.suffix, part.shape, part.matrix);
            if (!tensor) return fail(tensor.error());
            part.target = std::move(*tensor);
        }
        w.layers.push_back(std::move(layer));
    }
    return Qwen2Model(config, std::move(w));
}

// config is copied, not moved, so the parameter can still be read for the cache's layer count.
// rope_ is built from config_, which therefore has to be declared before it in the class.
Qwen2Model::Qwen2Model(Qwen2Config config, Qwen2Weights weights)
    : config_(config),
      weights_(std::move(weights)),
      rope_(rotary_tables(config_.head_dim(), config_.max_position_embeddings, config_.rope_theta)),
      cache_(config.num_hidden_layers) {}

// Swapping with an empty temporary gives the memory back, where clear() would keep the capacity.
// The per-layer entries themselves stay, so the model can run again from position 0. A span
// returned by forward is invalid afterwards, since logits_ is released too.
void Qwen2Model::clear_cache() {
    for (LayerCache& layer : cache_) {
        decltype(layer.keys)().swap(layer.keys);
        decltype(layer.values)().swap(layer.values);
    }
    cached_ = 0;
    for (std::vector<float>* rows :
         {&hidden_, &normed_, &query_, &context_, &gate_, &up_, &logits_})
        std::vector<float>().swap(*rows);
}

// Returns vocab_size logits for the last token only, as a view of logits_ that holds until the
// next forward or clear_cache. New rows are rotated from position on but stored after cached_
// earlier ones, so a caller continuing a sequence passes the number of tokens already run.
Result<std::span<const float>> Qwen2Model::forward(std::span<const uint32_t> token_ids,
                                                   size_t position) {
    const size_t rows = token_ids.size(), width = config_.hidden_size;
    const size_t context = config_.max_position_embeddings;
    if (rows == 0) return fail("no tokens to run");
    // Subtracting after the first test avoids the overflow that position + rows could have. With a
    // context of 100 and position 98, two tokens fit and three fail.
    if (position > context || rows > context - position) {
        return fail("positions {} to {} run past the context length of {}", position,
                    position + rows - 1, context);
    }
    hidden_.resize(rows * width);
    if (auto looked_up = embedding_lookup(weights_.token_embedding, token_ids, hidden_.data());
        !looked_up) {
        return fail(looked_up.error());
    }
    // Only the count is reset: the layers keep their room, and run_layer cuts each cache to the
    // new length and overwrites it.
    if (position == 0) cached_ = 0;  // a new sequence
    for (size_t i = 0; i < weights_.layers.size(); ++i) {
        if (auto ran = run_layer(i, rows, position); !ran) {
            // Layers before the failing one already hold this step's rows and later ones do not,
            // so the whole cache is dropped and the sequence has to start over.
            clear_cache();
            return fail(ran.error());
        }
    }
    // Advanced only after the last layer, because each layer places its new rows by the same
    // cached_.
    cached_ += rows;

    // Only the last row is normalized and projected, which spares a long prompt a vocabulary-wide
    // product for every other token.
    normed_.assign(hidden_.end() - static_cast<std::ptrdiff_t>(width), hidden_.end());
    rms_norm(normed_.data(), 1, width, weights_.output_norm.f32(), config_.rms_norm_eps);
    logits_.resize(config_.vocab_size);
    if (auto projected = project(normed_.data(), 1, weights_.output, nullptr, logits_.data());
        !projected) {
        return fail(projected.error());
    }
    return std::span<const float>(logits_);
}

// Reads and updates hidden_ in place: attention, then the gated feed-forward, each adding its
// output to it. normed_ serves in turn as each part's normalized input and as its output.
Status Qwen2Model::run_layer(size_t index, size_t rows, size_t position) {
    const Qwen2LayerWeights& w = weights_.layers[index];
    LayerCache& cache = cache_[index];
    const size_t width = config_.hidden_size, head_dim = config_.head_dim();
    const size_t heads = config_.num_attention_heads, kv_heads = config_.num_key_value_heads;
    const size_t q_width = heads * head_dim, kv_width = kv_heads * head_dim;
    const size_t keys = cached_ + rows;

    normed_.assign(hidden_.begin(), hidden_.end());
    rms_norm(normed_.data(), rows, width, w.attn_norm.f32(), config_.rms_norm_eps);

    // Keys and values of this step go straight to the end of the cache, which
    // takes room for the whole context at once: growing it would copy every
    // cached row each time it outgrew its room. Only the pages written take
    // memory, huge pages where the system allows, so that a step rarely faults.
    if (cache.keys.capacity() < keys * kv_width) {
        cache.keys.reserve(config_.max_position_embeddings * kv_width);
        cache.values.reserve(config_.max_position_embeddings * kv_width);
    }
    cache.keys.resize(keys * kv_width);
    cache.values.resize(keys * kv_width);
    // Taken after the resize, which may move the storage. With 10 rows cached, 3 new ones and a
    // kv_width of 128, keys is 13 and the new rows start at float 1280.
    float* new_keys = cache.keys.data() + cached_ * kv_width;
    float* new_values = cache.values.data() + cached_ * kv_width;
    query_.resize(rows * q_width);
    const QuantizedProduct attention_inputs[] = {
        {&w.attn_q, w.attn_q_bias.f32(), query_.data()},
        {&w.attn_k, w.attn_k_bias.f32(), new_keys},
        {&w.attn_v, w.attn_v_bias.f32(), new_values},
    };
    if (auto s = project(normed_.data(), rows, attention_inputs); !s) return s;
    const float* cos = rope_.cos_at(position);
    const float* sin = rope_.sin_at(position);
    // Only queries and this step's keys are rotated: cached keys were rotated in their own step,
    // and values carry no position.
    rotary_embedding(query_.data(), rows, heads, head_dim, q_width, cos, sin, RopeLayout::Halves);
    rotary_embedding(new_keys, rows, kv_heads, head_dim, kv_width, cos, sin, RopeLayout::Halves);

    // Up to 31 new rows take cached_attention, 32 or more take attention, with the same arguments:
    // rows queries against all keys so far. The scale is 1/√head_dim, 0.125 for a head_dim of 64.
    context_.resize(rows * q_width);
    (rows < kCachedAttentionRows ? cached_attention : attention)(
        {.q = query_.data(),
         .k = cache.keys.data(),
         .v = cache.values.data(),
         .out = context_.data(),
         .batch = 1,
         .heads = heads,
         .kv_heads = kv_heads,
         .q_len = rows,
         .kv_len = keys,
         .head_dim = head_dim,
         .q_stride = q_width,
         .kv_stride = kv_width,
         .out_stride = q_width,
         .causal = true,
         .scale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(head_dim)))});
    if (auto s = project(context_.data(), rows, w.attn_output, nullptr, normed_.data()); !s)
        return s;
    add_rows(hidden_.data(), normed_.data(), rows * width);

    // Copied again because this norm must see hidden_ with the attention output already added,
    // while hidden_ itself stays unnormalized for the next sum.
    normed_.assign(hidden_.begin(), hidden_.end());
    rms_norm(normed_.data(), rows, width, w.ffn_norm.f32(), config_.rms_norm_eps);
    const size_t inner = config_.intermediate_size;
    gate_.resize(rows * inner);
    up_.resize(rows * inner);
    if (auto s =
            gated_product(normed_.data(), rows, w.ffn_gate, w.ffn_up, gate_.data(), up_.data());
        !s) {
        return s;
    }
    // normed_ can be overwritten now, as gated_product has finished reading it; the result has its
    // size again, rows × width.
    if (auto s = project(gate_.data(), rows, w.ffn_down, nullptr, normed_.data()); !s) return s;
    add_rows(hidden_.data(), normed_.data(), rows * width);
    return {};
}

}  // namespace app_lib::ml
