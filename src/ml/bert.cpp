// BERT encoder and XLM-RoBERTa classifier: weight loading and the forward pass.
#include "ml/bert.h"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "ml/kernels.h"
#include "platform/parallel.h"

namespace app_lib::ml {
namespace {

// Turns a checkpoint's tensors into encoder layers and runs batches of token ids through them,
// with an optional classifier on top. Both forward calls go through encode, which checks the
// input, packs the unmasked tokens of all rows end to end, embeds them and runs the layers over
// that packed array. The stages hand data on through the buffers of EncoderWorkspace, so their
// order is fixed. In Int8 precision each layer reads the 8-bit copy of its input that the stage
// before left in workspace.rounded_hidden, not the floats. When just the first tokens are wanted,
// the last layer computes queries and outputs for those alone.
constexpr std::array<std::string_view, 3> kPrefixes = {"", "bert.", "roberta."};

// The prefix under which this file stores the encoder.
Result<std::string> encoder_prefix(const ModelWeights& weights) {
    // Tried in order, so the unprefixed name wins if a file holds several. A file with
    // roberta.embeddings.word_embeddings.weight gives "roberta.", which load puts before every
    // encoder tensor name.
    for (std::string_view prefix : kPrefixes) {
        if (weights.contains(fmt::format("{}embeddings.word_embeddings.weight", prefix))) {
            return std::string(prefix);
        }
    }
    return fail("missing tensor embeddings.word_embeddings.weight");
}

}  // namespace

// Layers of the same input, stacked along the output axis into one product.
Result<BertEncoder::Linear> BertEncoder::load_linear(const ModelWeights& weights,
                                                     std::span<const std::string> names, size_t out,
                                                     size_t in, EncoderPrecision precision) {
    // Each matrix must be out × in; one missing or misshapen tensor fails the whole stack.
    std::vector<Tensor> matrices;
    std::vector<float> biases;
    for (const std::string& name : names) {
        auto weight = weights.matrix(name + ".weight", std::array{out, in});
        if (!weight) return fail(weight.error());
        auto bias = weights.f32(name + ".bias", std::array{out});
        if (!bias) return fail(bias.error());
        matrices.push_back(std::move(*weight));
        // Biases are joined in the order of `names`, as the matrices are: with query, key and
        // value of 768 outputs each, the key's biases are entries 768 to 1535 of 2304.
        biases.insert(biases.end(), bias->f32(), bias->f32() + out);
    }
    // Addresses are taken once all matrices are in place: a push_back that grows the vector moves
    // its elements and would leave earlier pointers dangling.
    std::vector<const Tensor*> parts;
    for (const Tensor& matrix : matrices) parts.push_back(&matrix);
    // Read before the move below, which leaves `biases` without its entries.
    const size_t total = biases.size();
    Linear linear;
    linear.bias = Tensor::from_floats(std::move(biases), std::array{total});
    // Exactly one of `rounded` and `weight` is filled, and multiply tells the two kinds of layer
    // apart by whether `rounded` is empty.
    if (precision == EncoderPrecision::Int8) {
        auto rounded = Int8Matrix::quantize(parts);
        if (!rounded) return fail(rounded.error().context(names.front()));
        linear.rounded = std::move(*rounded);
    } else {
        auto packed = PackedMatrix::pack(parts);
        if (!packed) return fail(packed.error().context(names.front()));
        linear.weight = std::move(*packed);
    }
    return linear;
}

// The scale is stored as ".weight" and the shift as ".bias", both one value per column of the
// normalised rows.
Result<BertEncoder::Norm> BertEncoder::load_norm(const ModelWeights& weights,
                                                 const std::string& name, size_t width) {
    auto gamma = weights.f32(name + ".weight", std::array{width});
    if (!gamma) return fail(gamma.error());
    auto beta = weights.f32(name + ".bias", std::array{width});
    if (!beta) return fail(beta.error());
    return Norm{std::move(*gamma), std::move(*beta)};
}

// The epilogue comes by value and its bias is always replaced by the layer's own, so callers need
// not set it. The float product takes no stop token, which is why callers check for a stop between
// products; the 8-bit one can be cut short and leave y incomplete.
void BertEncoder::multiply(const Linear& linear, const float* x, size_t rows, GemmEpilogue epilogue,
                           float* y, EncoderWorkspace& workspace) {
    epilogue.bias = linear.bias.f32();
    // Asks the layer, not the encoder's precision, so a float layer such as the classifier's head
    // runs the same way beside an Int8 encoder.
    if (linear.rounded.empty()) {
        gemm(x, rows, linear.in(), linear.weight, epilogue, y, linear.out());
    } else {
        int8_gemm(x, rows, linear.in(), linear.rounded, epilogue, y, linear.out(),
                  workspace.rounded, nullptr, workspace.stop);
    }
}

// Product plus bias, with no activation, residual or norm.
void BertEncoder::apply(const Linear& linear, const float* x, size_t rows, float* y,
                        EncoderWorkspace& workspace) {
    multiply(linear, x, rows, {}, y, workspace);
}

// In Int8 precision `hidden` and `rows` are not read: the product takes workspace.rounded_hidden,
// which embed or the previous layer's finish_layer must have filled from the same rows. Code that
// changes `hidden` between layers has to renew that copy as well.
void BertEncoder::apply_to_hidden(const Linear& linear, const float* hidden, size_t rows, float* y,
                                  EncoderWorkspace& workspace) const {
    if (precision_ == EncoderPrecision::F32) return apply(linear, hidden, rows, y, workspace);
    int8_gemm(workspace.rounded_hidden, linear.rounded, {.bias = linear.bias.f32()}, y,
              linear.out(), nullptr, workspace.stop);
}

// The result holds bare pointers into the layer, the norm and y, so all three must stay in place
// until the product has run. y is both the residual read and, in finish_layer, the output written.
GemmEpilogue BertEncoder::residual_norm(const Linear& linear, const Norm& norm, float* y) const {
    return {.bias = linear.bias.f32(),
            .residual = y,
            .norm_gamma = norm.gamma.f32(),
            .norm_beta = norm.beta.f32(),
            .norm_eps = config_.layer_norm_eps};
}

// Stacks query, key and value in every layer, the form run_layer needs, and so the one for an
// encoder used through forward.
Result<BertEncoder> BertEncoder::load(const ModelWeights& weights, const BertConfig& config,
                                      PositionScheme positions, EncoderPrecision precision) {
    return load(weights, config, positions, precision, false);
}

// With last_query_apart the last layer fills `query` and `key_value` and leaves `qkv` empty. That
// suits forward_first_tokens, whose last layer goes through run_layer_on_first_tokens; forward
// sends every layer through run_layer, which needs `qkv`.
Result<BertEncoder> BertEncoder::load(const ModelWeights& weights, const BertConfig& config,
                                      PositionScheme positions, EncoderPrecision precision,
                                      bool last_query_apart) {
    auto prefix = encoder_prefix(weights);
    if (!prefix) return fail(prefix.error());
    BertEncoder encoder;
    encoder.config_ = config;
    encoder.positions_ = positions;
    encoder.precision_ = precision;
    const size_t hidden = config.hidden_size;
    const std::string embeddings = *prefix + "embeddings.";

    // The word table is kept as the tensor that embedding_lookup takes, while the position and
    // type tables are loaded as floats because embed adds their rows through raw float pointers.
    auto word = weights.matrix(embeddings + "word_embeddings.weight",
                               std::array{config.vocab_size, hidden});
    auto position = weights.f32(embeddings + "position_embeddings.weight",
                                std::array{config.max_position_embeddings, hidden});
    auto type = weights.f32(embeddings + "token_type_embeddings.weight",
                            std::array{config.type_vocab_size, hidden});
    auto norm = load_norm(weights, embeddings + "LayerNorm", hidden);
    // All four loads have run by now; if several failed, the first in this order is the one
    // reported.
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
        const std::string attention = base + "attention.self.";
        const std::string query = attention + "query", key = attention + "key",
                          value = attention + "value";
        // With 12 layers this holds for i = 11 alone. That layer needs queries for one token per
        // sequence but keys and values for every token, so the two products have different row
        // counts and cannot share a stack.
        if (last_query_apart && i + 1 == config.num_hidden_layers) {
            auto alone = load_linear(weights, std::array{query}, hidden, hidden, precision);
            if (!alone) return fail(alone.error());
            // Key before value: run_layer_on_first_tokens finds a token's values `hidden` floats
            // after its keys.
            auto key_value =
                load_linear(weights, std::array{key, value}, hidden, hidden, precision);
            if (!key_value) return fail(key_value.error());
            layer.query = std::move(*alone);
            layer.key_value = std::move(*key_value);
        } else {
            // The order of the names fixes the layout of a product row, in which run_layer finds
            // the query at 0, the key at `hidden` and the value at 2 · `hidden`.
            auto qkv =
                load_linear(weights, std::array{query, key, value}, hidden, hidden, precision);
            if (!qkv) return fail(qkv.error());
            layer.qkv = std::move(*qkv);
        }
        // Each entry is slot, name, outputs, inputs, with outputs first as load_linear takes them:
        // the intermediate layer widens hidden to inner and the output layer narrows it back. The
        // slots point into the local `layer`, so they must be filled before it is moved into
        // layers_.
        for (auto [slot, name, out, in] : {
                 std::tuple{&layer.attention_output, "attention.output.dense", hidden, hidden},
                 std::tuple{&layer.intermediate, "intermediate.dense", inner, hidden},
                 std::tuple{&layer.output, "output.dense", hidden, inner},
             }) {
            auto linear = load_linear(weights, std::array{base + name}, out, in, precision);
            if (!linear) return fail(linear.error());
            *slot = std::move(*linear);
        }
        // Both norms act after their residual sum: this one on the attention's result, the other
        // on the feed-forward's.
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

// Establishes what the later steps index by without checking: array sizes, position rows and type
// ids. Token ids are not looked at here; embed passes on the status of their lookup.
Status BertEncoder::check_input(const EncoderInput& input) const {
    const size_t tokens = input.batch * input.seq_len;
    // Type ids may be left out altogether, in which case pack_tokens gives every token type 0.
    if (input.token_ids.size() != tokens || input.attention_mask.size() != tokens ||
        (!input.type_ids.empty() && input.type_ids.size() != tokens)) {
        return fail("encoder input arrays do not hold {} × {} entries", input.batch, input.seq_len);
    }
    // Positions run up to seq_len - 1, shifted past the pad id for RoBERTa.
    const size_t offset =
        positions_ == PositionScheme::OffsetFromPadding ? config_.pad_token_id + 1 : 0;
    // With 514 position rows and pad id 1 the offset is 2, so 512 tokens fit: the last gets
    // position 1 + 512 = 513, the table's last row. The message guards its subtraction because
    // these are unsigned and would wrap if the offset exceeded the rows.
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

// Positions for the whole padded grid. In the offset scheme, real tokens count up from pad id + 1
// and padding keeps the pad id: with pad id 1, ids 0 5 6 2 1 1 get positions 2 3 4 5 1 1. The
// token id decides, not the attention mask, so a masked token that is not padding still advances
// the count.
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

// The real tokens of every row, one sequence after another; a row without any
// is an empty sequence.
void BertEncoder::pack_tokens(const EncoderInput& input, EncoderWorkspace& workspace) const {
    // Taken on the padded grid before anything is dropped, so that a token keeps the position it
    // has in its full row even if the mask has gaps before it.
    position_ids(input, workspace.padded_positions);
    workspace.source_rows.clear();
    // Ends with batch + 1 entries, sequence b being tokens starts[b] up to but not including
    // starts[b + 1]. Rows with 3, 0 and 2 real tokens give 0, 3, 3, 5.
    workspace.starts.assign(1, 0);
    for (size_t b = 0; b < input.batch; ++b) {
        for (size_t t = 0; t < input.seq_len; ++t) {
            const size_t i = b * input.seq_len + t;
            // Keeps the token's index in the grid, by which forward puts results back and
            // forward_first_tokens tells whether a row began with a real token.
            if (input.attention_mask[i] != 0) workspace.source_rows.push_back(i);
        }
        workspace.starts.push_back(workspace.source_rows.size());
    }
    const size_t tokens = workspace.source_rows.size();
    workspace.ids.resize(tokens);
    workspace.types.resize(tokens);
    workspace.positions.resize(tokens);
    for (size_t i = 0; i < tokens; ++i) {
        const size_t source = workspace.source_rows[i];
        workspace.ids[i] = input.token_ids[source];
        workspace.types[i] = input.type_ids.empty() ? 0 : input.type_ids[source];
        workspace.positions[i] = workspace.padded_positions[source];
    }
}

// Gives every token, and every sequence, a pointer to its sequence's row of mean_products. With
// starts 0, 3, 5, tokens 0 to 2 point at row 0 and tokens 3 and 4 at row 1. The pointers are set
// once per encode while finish_layer refills the rows in each layer, so mean_products must not be
// resized in between.
void BertEncoder::point_at_sequence_means(EncoderWorkspace& workspace, size_t width) {
    const size_t sequences = workspace.starts.size() - 1;
    workspace.value_means.resize(sequences * width);
    workspace.mean_products.resize(2 * sequences * width);
    workspace.token_means.resize(workspace.starts.back());
    workspace.first_token_means.resize(sequences);
    for (size_t s = 0; s < sequences; ++s) {
        const float* mean = workspace.mean_products.data() + s * width;
        workspace.first_token_means[s] = mean;
        std::fill(
            workspace.token_means.begin() + static_cast<std::ptrdiff_t>(workspace.starts[s]),
            workspace.token_means.begin() + static_cast<std::ptrdiff_t>(workspace.starts[s + 1]),
            mean);
    }
}

Status BertEncoder::embed(EncoderWorkspace& workspace) const {
    const size_t width = config_.hidden_size;
    const size_t tokens = workspace.ids.size();
    float* hidden = workspace.packed_hidden.data();
    // Writes the word rows into `hidden`, so it has to come before the loop that adds types and
    // positions to them.
    if (auto looked_up = embedding_lookup(word_embeddings_, workspace.ids, hidden); !looked_up) {
        return looked_up;
    }
    const float* position_table = position_embeddings_.f32();
    const float* type_table = type_embeddings_.f32();
    // Each range touches its own rows of `hidden` and only reads the tables, so the threads need
    // no locking.
    platform::parallel_ranges(
        tokens, platform::threads_for_elements(tokens * width), [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                float* row = hidden + i * width;
                const float* type = type_table + workspace.types[i] * width;
                const float* position = position_table + workspace.positions[i] * width;
                for (size_t d = 0; d < width; ++d) row[d] += type[d] + position[d];
            }
        });
    layer_norm(hidden, nullptr, tokens, width, embedding_norm_.gamma.f32(),
               embedding_norm_.beta.f32(), config_.layer_norm_eps);
    // The first layer takes its input from this copy, so the rounding must follow the norm, when
    // the rows are final.
    if (precision_ == EncoderPrecision::Int8) {
        int8_round_rows(hidden, tokens, width, width, workspace.rounded_hidden);
    }
    return {};
}

Activation BertEncoder::activation() const {
    switch (config_.hidden_act) {
        case HiddenActivation::GeluErf:
            return Activation::GeluErf;
        case HiddenActivation::GeluTanh:
            return Activation::GeluTanh;
        case HiddenActivation::Silu:
            return Activation::Silu;
    }
    // Reached only for a value that none of the cases names.
    return Activation::None;
}

// Of the heads, their scale and the products' precision: the caller points it
// at the queries, keys and values.
AttentionArgs BertEncoder::attention_layout(EncoderWorkspace& workspace) const {
    AttentionArgs layout;
    // Pointers are taken here, so the context and value_means buffers must already have their
    // final size.
    layout.out = workspace.context.data();
    // As many key and value heads as query heads: each query head has its own.
    layout.heads = layout.kv_heads = config_.num_attention_heads;
    layout.head_dim = config_.head_dim();
    layout.out_stride = config_.hidden_size;
    // One over the square root of the head's width: 64 dimensions give 1 / 8 = 0.125.
    layout.scale = 1.0f / std::sqrt(static_cast<float>(layout.head_dim));
    layout.stop = workspace.stop;
    layout.bf16_products = precision_ == EncoderPrecision::Int8;
    // A sequence's tokens share most of their values, and the 8-bit product
    // that takes the outputs would round what tells them apart coarsely.
    if (precision_ == EncoderPrecision::Int8) layout.value_means = workspace.value_means.data();
    return layout;
}

// Residual sums are taken in place: each product adds its input's residual to
// the tile of `hidden` it then overwrites, and norms each row once it is whole.
void BertEncoder::finish_layer(const Layer& layer, float* hidden, size_t rows,
                               EncoderWorkspace& workspace,
                               const std::vector<const float*>& mean_rows,
                               bool feeds_a_layer) const {
    const size_t width = config_.hidden_size;
    // Not const, because the 8-bit path still adds the sequences' means to it below.
    GemmEpilogue attention_output =
        residual_norm(layer.attention_output, layer.attention_norm, hidden);
    const GemmEpilogue output = residual_norm(layer.output, layer.output_norm, hidden);
    // The float path: context into `hidden` with residual and norm, `hidden` into the wider
    // intermediate rows with the activation, and those back into `hidden` with the second residual
    // and norm. A stop between the products leaves `hidden` half-way through the layer, which
    // encode then reports as cancelled.
    if (precision_ == EncoderPrecision::F32) {
        multiply(layer.attention_output, workspace.context.data(), rows, attention_output, hidden,
                 workspace);
        if (workspace.stop.stop_requested()) return;
        multiply(layer.intermediate, hidden, rows, {.activation = activation()},
                 workspace.intermediate.data(), workspace);
        if (workspace.stop.stop_requested()) return;
        multiply(layer.output, workspace.intermediate.data(), rows, output, hidden, workspace);
        return;
    }
    // The means' product, as close as a float one: an error there would be
    // every token's of the sequence.
    int8_gemm_fine(workspace.value_means.data(), workspace.starts.size() - 1, width,
                   layer.attention_output.rounded, workspace.mean_products.data(), width,
                   workspace.mean_terms);
    // Gives back what attention took off. The outputs are v − m, with m the mean of the sequence's
    // values, and the product is linear, so (v − m)W + mW = vW. The product of the means is given
    // no bias, so the layer's bias is counted once, through the epilogue.
    attention_output.row_bias = mean_rows.data();
    // Each product rounds the rows it finishes for the next one while they are
    // in cache; the widest, the feed-forward's inner rows, are never stored as
    // floats at all.
    int8_gemm(workspace.context.data(), rows, width, layer.attention_output.rounded,
              attention_output, hidden, width, workspace.rounded, &workspace.rounded_hidden,
              workspace.stop);
    if (workspace.stop.stop_requested()) return;
    // Reads the rounded rows that the attention product has just left in rounded_hidden, which
    // therefore must not be renewed or replaced between the two calls.
    int8_gemm_rounded(workspace.rounded_hidden, layer.intermediate.rounded,
                      {.bias = layer.intermediate.bias.f32(), .activation = activation()},
                      workspace.rounded_intermediate, workspace.stop);
    if (workspace.stop.stop_requested()) return;
    // Refills rounded_hidden for the next layer's first product. After the last layer nothing
    // reads it, so the rounding is skipped.
    int8_gemm(workspace.rounded_intermediate, layer.output.rounded, output, hidden, width,
              feeds_a_layer ? &workspace.rounded_hidden : nullptr, workspace.stop);
}

// One layer over all packed tokens: a single product gives queries, keys and values, attention
// writes the context, and finish_layer overwrites packed_hidden with the layer's output, which is
// the next layer's input.
void BertEncoder::run_layer(const Layer& layer, EncoderWorkspace& workspace,
                            bool feeds_a_layer) const {
    const size_t width = config_.hidden_size;
    const size_t tokens = workspace.ids.size();
    float* hidden = workspace.packed_hidden.data();
    apply_to_hidden(layer.qkv, hidden, tokens, workspace.qkv.data(), workspace);
    if (workspace.stop.stop_requested()) return;
    AttentionArgs layout = attention_layout(workspace);
    // Each token has one row of 3 · width floats holding its query, key and value side by side.
    // With width 768, token t's key starts at 2304 t + 768, and stepping by the stride stays
    // within the same part.
    layout.q = workspace.qkv.data();
    layout.k = layout.q + width;
    layout.v = layout.q + 2 * width;
    layout.q_stride = layout.kv_stride = 3 * width;
    packed_attention(layout, workspace.starts);
    if (workspace.stop.stop_requested()) return;
    finish_layer(layer, hidden, tokens, workspace, workspace.token_means, feeds_a_layer);
}

// Keys and values of every token, the rest for workspace.first_hidden's rows.
// Each query's attention and each row's rounding to 8 bits stand alone, so
// these rows come out as the whole layer would give them.
void BertEncoder::run_layer_on_first_tokens(const Layer& layer, EncoderWorkspace& workspace) const {
    const size_t width = config_.hidden_size;
    const size_t tokens = workspace.ids.size();
    const size_t sequences = workspace.starts.size() - 1;
    // Empty rows of the batch may make sequences outnumber tokens.
    const auto grow = [](auto& buffer, size_t size) {
        buffer.resize(std::max(buffer.size(), size));
    };
    grow(workspace.qkv, (sequences + 2 * tokens) * width);
    grow(workspace.context, sequences * width);
    if (precision_ == EncoderPrecision::F32) {
        grow(workspace.intermediate, sequences * config_.intermediate_size);
    }
    // Taken after the buffers have grown, as a resize may move them. The queries, one row per
    // sequence, come first, and the rows of keys and values follow.
    float* queries = workspace.qkv.data();
    float* keys_values = queries + sequences * width;
    // Goes through apply because rounded_hidden holds the rows of all tokens, not these. Rows of
    // empty sequences are zeros and pass through the products too; forward_first_tokens leaves
    // their results out.
    apply(layer.query, workspace.first_hidden.data(), sequences, queries, workspace);
    // Must run before finish_layer, which in Int8 precision replaces rounded_hidden with the first
    // tokens' rows.
    apply_to_hidden(layer.key_value, workspace.packed_hidden.data(), tokens, keys_values,
                    workspace);
    AttentionArgs layout = attention_layout(workspace);
    layout.q = queries;
    layout.k = keys_values;
    layout.v = keys_values + width;
    layout.q_stride = width;
    layout.kv_stride = 2 * width;
    // Query and output rows are counted by sequence here, while `starts` still delimits the keys
    // and values by token.
    layout.first_queries_only = true;
    packed_attention(layout, workspace.starts);
    finish_layer(layer, workspace.first_hidden.data(), sequences, workspace,
                 workspace.first_token_means, false);
}

Status BertEncoder::encode(const EncoderInput& input, EncoderWorkspace& workspace,
                           bool first_tokens_only) const {
    if (auto checked = check_input(input); !checked) return checked;
    const size_t width = config_.hidden_size;
    // Set before any work, because the layers and the 8-bit products read the stop from the
    // workspace.
    workspace.stop = input.stop;
    pack_tokens(input, workspace);
    const size_t tokens = workspace.ids.size();
    workspace.packed_hidden.resize(tokens * width);
    workspace.qkv.resize(tokens * 3 * width);
    workspace.context.resize(tokens * width);
    workspace.intermediate.resize(
        precision_ == EncoderPrecision::F32 ? tokens * config_.intermediate_size : 0);
    // Zeroed on every call, so that an empty sequence does not keep a row from an earlier batch.
    workspace.first_hidden.assign(first_tokens_only ? input.batch * width : 0, 0.0f);
    if (precision_ == EncoderPrecision::Int8) point_at_sequence_means(workspace, width);
    // A batch of nothing but padding is not an error: both forward calls then return zeros.
    if (tokens == 0) return {};
    if (auto embedded = embed(workspace); !embedded) return embedded;
    // An encoder without layers has no last one to shorten, and the first tokens' rows are then
    // copied straight from the embeddings.
    const bool last_on_first_tokens = first_tokens_only && !layers_.empty();
    // With 12 layers, 11 run over every token when only first tokens are wanted, otherwise all 12.
    const size_t whole = layers_.size() - (last_on_first_tokens ? 1 : 0);
    // Compared with all the layers, not with `whole`: the eleventh of 12 still feeds the shortened
    // last layer, which reads its rounded output.
    for (size_t i = 0; i < whole && !input.stop.stop_requested(); ++i)
        run_layer(layers_[i], workspace, i + 1 < layers_.size());
    if (first_tokens_only && !input.stop.stop_requested()) {
        for (size_t s = 0; s < input.batch; ++s) {
            const size_t first = workspace.starts[s];
            // An empty sequence has no row of its own: `first` is then the next sequence's first
            // token, or past the end of the packed rows.
            if (first == workspace.starts[s + 1]) continue;
            const float* row = workspace.packed_hidden.data() + first * width;
            std::copy(row, row + width, workspace.first_hidden.data() + s * width);
        }
        if (last_on_first_tokens) run_layer_on_first_tokens(layers_.back(), workspace);
    }
    // A layer that the stop cut short left no result.
    if (input.stop.stop_requested()) return fail("cancelled");
    return {};
}

Status BertEncoder::forward(const EncoderInput& input, EncoderWorkspace& workspace,
                            std::vector<float>& hidden) const {
    if (auto encoded = encode(input, workspace, false); !encoded) return encoded;
    const size_t width = config_.hidden_size;
    const size_t tokens = workspace.ids.size();
    // Positions that the mask left out stay zero, since the copy below writes real tokens only.
    hidden.assign(input.batch * input.seq_len * width, 0.0f);
    const float* packed = workspace.packed_hidden.data();
    // Every source row occurs once, so the threads write to separate rows.
    platform::parallel_ranges(tokens, platform::threads_for_elements(tokens * width),
                              [&](size_t begin, size_t end) {
                                  for (size_t i = begin; i < end; ++i) {
                                      std::copy(packed + i * width, packed + (i + 1) * width,
                                                hidden.data() + workspace.source_rows[i] * width);
                                  }
                              });
    return {};
}

// One row of hidden_size floats for each input row, zero where the row's first position is masked.
// Meant for an encoder loaded with its last query apart.
Status BertEncoder::forward_first_tokens(const EncoderInput& input, EncoderWorkspace& workspace,
                                         std::vector<float>& first) const {
    if (auto encoded = encode(input, workspace, true); !encoded) return encoded;
    const size_t width = config_.hidden_size;
    first.assign(input.batch * width, 0.0f);
    for (size_t b = 0; b < input.batch; ++b) {
        // A sequence's first token stands at its row's first position unless
        // that position is padding.
        const size_t packed = workspace.starts[b];
        // The emptiness test has to come first: for an empty last sequence `packed` equals the
        // size of source_rows and must not index it. With seq_len 8, row 2 must start at grid
        // index 16; if its first two positions are masked the index is 18 and the row stays zero.
        if (packed == workspace.starts[b + 1] ||
            workspace.source_rows[packed] != b * input.seq_len) {
            continue;
        }
        const float* row = workspace.first_hidden.data() + b * width;
        std::copy(row, row + width, first.data() + b * width);
    }
    return {};
}

Result<XlmRobertaClassifier> XlmRobertaClassifier::load(const ModelWeights& weights,
                                                        const BertConfig& config,
                                                        EncoderPrecision precision) {
    // The last argument splits the last layer's query off, as forward below asks for first tokens
    // only.
    auto encoder =
        BertEncoder::load(weights, config, PositionScheme::OffsetFromPadding, precision, true);
    if (!encoder) return fail(encoder.error());
    XlmRobertaClassifier classifier(std::move(*encoder));
    const size_t hidden = config.hidden_size;
    // The head is a small share of the work and sets the logit: floats.
    auto dense = BertEncoder::load_linear(weights, std::array{std::string("classifier.dense")},
                                          hidden, hidden, EncoderPrecision::F32);
    auto out_proj =
        BertEncoder::load_linear(weights, std::array{std::string("classifier.out_proj")},
                                 config.num_labels, hidden, EncoderPrecision::F32);
    if (!dense) return fail(dense.error());
    if (!out_proj) return fail(out_proj.error());
    classifier.dense_ = std::move(*dense);
    classifier.out_proj_ = std::move(*out_proj);
    return classifier;
}

Status XlmRobertaClassifier::forward(const EncoderInput& input, EncoderWorkspace& workspace,
                                     std::vector<float>& logits) const {
    // The head reads the first token (<s>) of every row: dense, tanh, projection.
    std::vector<float>& features = workspace.hidden;
    // `features` is workspace.hidden, a buffer that encode does not use for its own steps, so it
    // can be filled from the same workspace.
    if (auto encoded = encoder_.forward_first_tokens(input, workspace, features); !encoded) {
        return encoded;
    }
    const size_t width = encoder_.config().hidden_size;
    workspace.pooled.resize(input.batch * width);
    float* dense = workspace.pooled.data();
    BertEncoder::apply(dense_, features.data(), input.batch, dense, workspace);
    // Applied in place over the whole batch, between the two products: the projection expects
    // values between −1 and 1.
    for (size_t i = 0; i < input.batch * width; ++i) dense[i] = std::tanh(dense[i]);
    // Row b's logits start at b · num_labels(). A row whose first position is masked has zero
    // features, so its logits come from the head's biases alone.
    logits.resize(input.batch * num_labels());
    BertEncoder::apply(out_proj_, dense, input.batch, logits.data(), workspace);
    return {};
}

}  // namespace app_lib::ml
