// BERT encoder and XLM-RoBERTa classifier: weight loading and the forward pass.
#include "ml/bert.h"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "ml/kernels.h"
#include "ml/parallel.h"

namespace app_lib::ml {
namespace {

constexpr std::array<std::string_view, 3> kPrefixes = {"", "bert.", "roberta."};

// The prefix under which this file stores the encoder.
Result<std::string> encoder_prefix(const ModelWeights& weights) {
    for (std::string_view prefix : kPrefixes) {
        if (weights.contains(fmt::format("{}embeddings.word_embeddings.weight", prefix))) {
            return std::string(prefix);
        }
    }
    return fail("missing tensor embeddings.word_embeddings.weight");
}

}  // namespace

Result<BertEncoder::Linear> BertEncoder::load_linear(const ModelWeights& weights,
                                                     const std::string& name, size_t out,
                                                     size_t in) {
    auto weight = weights.matrix(name + ".weight", std::array{out, in});
    if (!weight) return fail(weight.error());
    auto bias = weights.f32(name + ".bias", std::array{out});
    if (!bias) return fail(bias.error());
    return Linear{std::move(*weight), std::move(*bias)};
}

Result<BertEncoder::Norm> BertEncoder::load_norm(const ModelWeights& weights,
                                                 const std::string& name, size_t width) {
    auto gamma = weights.f32(name + ".weight", std::array{width});
    if (!gamma) return fail(gamma.error());
    auto beta = weights.f32(name + ".bias", std::array{width});
    if (!beta) return fail(beta.error());
    return Norm{std::move(*gamma), std::move(*beta)};
}

Status BertEncoder::apply(const Linear& linear, const float* x, size_t rows, float* y) {
    return matmul_weight(x, rows, linear.weight, linear.bias.f32(), y);
}

Result<BertEncoder> BertEncoder::load(const ModelWeights& weights, const BertConfig& config,
                                      PositionScheme positions) {
    auto prefix = encoder_prefix(weights);
    if (!prefix) return fail(prefix.error());
    BertEncoder encoder;
    encoder.config_ = config;
    encoder.positions_ = positions;
    const size_t hidden = config.hidden_size;
    const std::string embeddings = *prefix + "embeddings.";

    auto word = weights.matrix(embeddings + "word_embeddings.weight",
                               std::array{config.vocab_size, hidden});
    auto position = weights.f32(embeddings + "position_embeddings.weight",
                                std::array{config.max_position_embeddings, hidden});
    auto type = weights.f32(embeddings + "token_type_embeddings.weight",
                            std::array{config.type_vocab_size, hidden});
    auto norm = load_norm(weights, embeddings + "LayerNorm", hidden);
    if (!word) return fail(word.error());
    if (!position) return fail(position.error());
    if (!type) return fail(type.error());
    if (!norm) return fail(norm.error());
    encoder.word_embeddings_ = std::move(*word);
    encoder.position_embeddings_ = std::move(*position);
    encoder.type_embeddings_ = std::move(*type);
    encoder.embedding_norm_ = std::move(*norm);

    const size_t inner = config.intermediate_size;
    encoder.layers_.reserve(config.num_hidden_layers);
    for (size_t i = 0; i < config.num_hidden_layers; ++i) {
        const std::string base = fmt::format("{}encoder.layer.{}.", *prefix, i);
        Layer layer;
        for (auto [slot, name, out, in] : {
                 std::tuple{&layer.query, "attention.self.query", hidden, hidden},
                 std::tuple{&layer.key, "attention.self.key", hidden, hidden},
                 std::tuple{&layer.value, "attention.self.value", hidden, hidden},
                 std::tuple{&layer.attention_output, "attention.output.dense", hidden, hidden},
                 std::tuple{&layer.intermediate, "intermediate.dense", inner, hidden},
                 std::tuple{&layer.output, "output.dense", hidden, inner},
             }) {
            auto linear = load_linear(weights, base + name, out, in);
            if (!linear) return fail(linear.error());
            *slot = std::move(*linear);
        }
        auto attention_norm = load_norm(weights, base + "attention.output.LayerNorm", hidden);
        auto output_norm = load_norm(weights, base + "output.LayerNorm", hidden);
        if (!attention_norm) return fail(attention_norm.error());
        if (!output_norm) return fail(output_norm.error());
        layer.attention_norm = std::move(*attention_norm);
        layer.output_norm = std::move(*output_norm);
        encoder.layers_.push_back(std::move(layer));
    }
    return encoder;
}

Status BertEncoder::check_input(const EncoderInput& input) const {
    const size_t tokens = input.batch * input.seq_len;
    if (input.token_ids.size() != tokens || input.attention_mask.size() != tokens ||
        (!input.type_ids.empty() && input.type_ids.size() != tokens)) {
        return fail("encoder input arrays do not hold {} × {} entries", input.batch, input.seq_len);
    }
    // Positions run up to seq_len - 1, shifted past the pad id for RoBERTa.
    const size_t offset =
        positions_ == PositionScheme::OffsetFromPadding ? config_.pad_token_id + 1 : 0;
    const size_t rows = config_.max_position_embeddings;
    if (input.seq_len + offset > rows) {
        return fail("a sequence of {} tokens is longer than the {} positions the model accepts",
                    input.seq_len, rows > offset ? rows - offset : 0);
    }
    for (uint32_t type : input.type_ids) {
        if (type >= config_.type_vocab_size) {
            return fail("token type id {} is outside the model's {} types", type,
                        config_.type_vocab_size);
        }
    }
    return {};
}

void BertEncoder::position_ids(const EncoderInput& input, std::vector<uint32_t>& positions) const {
    positions.resize(input.batch * input.seq_len);
    for (size_t b = 0; b < input.batch; ++b) {
        uint32_t count = 0;
        for (size_t t = 0; t < input.seq_len; ++t) {
            const size_t i = b * input.seq_len + t;
            if (positions_ == PositionScheme::Absolute) {
                positions[i] = static_cast<uint32_t>(t);
            } else if (input.token_ids[i] != config_.pad_token_id) {
                positions[i] = config_.pad_token_id + ++count;
            } else {
                positions[i] = config_.pad_token_id;
            }
        }
    }
}

Status BertEncoder::embed(const EncoderInput& input, EncoderWorkspace& workspace,
                          std::vector<float>& hidden) const {
    const size_t width = config_.hidden_size;
    const size_t tokens = input.batch * input.seq_len;
    if (auto looked_up = embedding_lookup(word_embeddings_, input.token_ids, hidden.data());
        !looked_up) {
        return looked_up;
    }
    position_ids(input, workspace.positions);
    const float* position_table = position_embeddings_.f32();
    const float* type_table = type_embeddings_.f32();
#pragma omp parallel for schedule(static) num_threads(threads_for(tokens * width * 2))
    for (size_t i = 0; i < tokens; ++i) {
        float* row = hidden.data() + i * width;
        const float* type = type_table + (input.type_ids.empty() ? 0 : input.type_ids[i]) * width;
        const float* position = position_table + workspace.positions[i] * width;
        for (size_t d = 0; d < width; ++d) row[d] += type[d] + position[d];
    }
    layer_norm(hidden.data(), nullptr, tokens, width, embedding_norm_.gamma.f32(),
               embedding_norm_.beta.f32(), config_.layer_norm_eps);
    return {};
}

void BertEncoder::activate(float* values, size_t count) const {
    switch (config_.hidden_act) {
        case HiddenActivation::GeluErf:
            return gelu_erf(values, count);
        case HiddenActivation::GeluTanh:
            return gelu_tanh(values, count);
        case HiddenActivation::Silu:
            return silu(values, count);
    }
}

Status BertEncoder::run_layer(const Layer& layer, const EncoderInput& input,
                              EncoderWorkspace& workspace, std::vector<float>& hidden) const {
    const size_t width = config_.hidden_size;
    const size_t tokens = input.batch * input.seq_len;
    for (auto [linear, into] :
         {std::pair{&layer.query, &workspace.query}, std::pair{&layer.key, &workspace.key},
          std::pair{&layer.value, &workspace.value}}) {
        if (auto done = apply(*linear, hidden.data(), tokens, into->data()); !done) return done;
    }
    AttentionArgs args;
    args.q = workspace.query.data();
    args.k = workspace.key.data();
    args.v = workspace.value.data();
    args.out = workspace.context.data();
    args.batch = input.batch;
    args.heads = args.kv_heads = config_.num_attention_heads;
    args.q_len = args.kv_len = input.seq_len;
    args.head_dim = config_.head_dim();
    args.q_stride = args.kv_stride = args.out_stride = width;
    args.key_mask = input.attention_mask.data();
    args.scale = 1.0f / std::sqrt(static_cast<float>(args.head_dim));
    attention(args);

    const Norm& attention_norm = layer.attention_norm;
    if (auto done = apply(layer.attention_output, workspace.context.data(), tokens,
                          workspace.projected.data());
        !done) {
        return done;
    }
    layer_norm(workspace.projected.data(), hidden.data(), tokens, width, attention_norm.gamma.f32(),
               attention_norm.beta.f32(), config_.layer_norm_eps);
    hidden.swap(workspace.projected);

    const size_t inner = config_.intermediate_size;
    if (auto done = apply(layer.intermediate, hidden.data(), tokens, workspace.intermediate.data());
        !done) {
        return done;
    }
    activate(workspace.intermediate.data(), tokens * inner);
    if (auto done =
            apply(layer.output, workspace.intermediate.data(), tokens, workspace.projected.data());
        !done) {
        return done;
    }
    layer_norm(workspace.projected.data(), hidden.data(), tokens, width,
               layer.output_norm.gamma.f32(), layer.output_norm.beta.f32(), config_.layer_norm_eps);
    hidden.swap(workspace.projected);
    return {};
}

Status BertEncoder::forward(const EncoderInput& input, EncoderWorkspace& workspace,
                            std::vector<float>& hidden) const {
    if (auto checked = check_input(input); !checked) return checked;
    const size_t tokens = input.batch * input.seq_len;
    const size_t width = config_.hidden_size;
    for (auto* buffer : {&hidden, &workspace.query, &workspace.key, &workspace.value,
                         &workspace.context, &workspace.projected}) {
        buffer->resize(tokens * width);
    }
    workspace.intermediate.resize(tokens * config_.intermediate_size);
    if (tokens == 0) return {};
    if (auto embedded = embed(input, workspace, hidden); !embedded) return embedded;
    for (const Layer& layer : layers_) {
        if (auto done = run_layer(layer, input, workspace, hidden); !done) return done;
    }
    return {};
}

Result<XlmRobertaClassifier> XlmRobertaClassifier::load(const ModelWeights& weights,
                                                        const BertConfig& config) {
    auto encoder = BertEncoder::load(weights, config, PositionScheme::OffsetFromPadding);
    if (!encoder) return fail(encoder.error());
    XlmRobertaClassifier classifier(std::move(*encoder));
    const size_t hidden = config.hidden_size;
    auto dense = BertEncoder::load_linear(weights, "classifier.dense", hidden, hidden);
    auto out_proj =
        BertEncoder::load_linear(weights, "classifier.out_proj", config.num_labels, hidden);
    if (!dense) return fail(dense.error());
    if (!out_proj) return fail(out_proj.error());
    classifier.dense_ = std::move(*dense);
    classifier.out_proj_ = std::move(*out_proj);
    return classifier;
}

Status XlmRobertaClassifier::forward(const EncoderInput& input, EncoderWorkspace& workspace,
                                     std::vector<float>& logits) const {
    if (auto encoded = encoder_.forward(input, workspace, workspace.hidden); !encoded) {
        return encoded;
    }
    // The head reads the first token (<s>) of every row: dense, tanh, projection.
    const size_t width = encoder_.config().hidden_size;
    std::vector<float>& first_tokens = workspace.pooled;
    first_tokens.resize(2 * input.batch * width);
    float* features = first_tokens.data();
    float* dense = features + input.batch * width;
    for (size_t b = 0; b < input.batch; ++b) {
        const float* row = workspace.hidden.data() + b * input.seq_len * width;
        std::copy(row, row + width, features + b * width);
    }
    if (auto done = BertEncoder::apply(dense_, features, input.batch, dense); !done) return done;
    for (size_t i = 0; i < input.batch * width; ++i) dense[i] = std::tanh(dense[i]);
    logits.resize(input.batch * num_labels());
    return BertEncoder::apply(out_proj_, dense, input.batch, logits.data());
}

}  // namespace app_lib::ml
