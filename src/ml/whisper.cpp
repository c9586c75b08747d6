// Whisper encoder-decoder: weight loading, the encoder and one decoder step.
#include "ml/whisper.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "ml/kernels.h"

namespace app_lib::ml {
namespace {

// "model." when the file holds the whole generation model, else "".
std::string model_prefix(const ModelWeights& weights) {
    // A single tensor decides for the whole file: load puts the result before both the encoder and
    // decoder names, while "proj_out.weight" is looked up without it.
    return weights.contains("model.encoder.conv1.weight") ? "model." : "";
}

// A convolution of kernel 3 as a product: its kernels flattened in (channel,
// tap) order, as the hub stores them.
Result<LinearLayer> load_convolution(const ModelWeights& weights, const std::string& name,
                                     size_t out, size_t in) {
    auto kernels = weights.matrix(name + ".weight", std::array{out, in, size_t{3}});
    if (!kernels) return fail(kernels.error());
    // Merging the last two axes puts tap t of channel c in column 3c + t, so channel 2, tap 1 is
    // column 7. convolve lays out its rows in the same order; the two must change together.
    auto flat = kernels->reshape(std::array{out, 3 * in});
    if (!flat) return fail(flat.error().context(name));
    auto packed = PackedMatrix::pack(*flat);
    if (!packed) return fail(packed.error().context(name));
    auto bias = weights.f32(name + ".bias", std::array{out});
    if (!bias) return fail(bias.error());
    return LinearLayer{std::move(*packed), std::move(*bias)};
}

// Rows first .. end − 1 of the position table, added to the rows of `hidden`.
void add_positions(float* hidden, const Tensor& table, size_t end, size_t width, size_t first = 0) {
    // `end` is a row of the table, not a count, and row 0 of `hidden` takes table row `first`:
    // with first 5 and end 7, two rows receive positions 5 and 6. The caller keeps first ≤ end,
    // since the unsigned difference would wrap, and end within the table.
    const float* positions = table.f32() + first * width;
    for (size_t i = 0; i < (end - first) * width; ++i) hidden[i] += positions[i];
}

// y = norm(x) into `normed`.
void normed_copy(const float* x, size_t rows, size_t width, const NormLayer& norm,
                 std::vector<float>& normed) {
    // Working on a copy leaves x as it was, which run_decoder_layer needs for the residual it adds
    // after each sublayer. x must not point into `normed` itself, as assign may not read from the
    // vector it refills.
    normed.assign(x, x + rows * width);
    layer_norm(normed.data(), nullptr, rows, width, norm.gamma.f32(), norm.beta.f32(), 1e-5f);
}

}  // namespace

Result<WhisperModel::DecoderLayer> WhisperModel::load_decoder_layer(const ModelWeights& weights,
                                                                    const std::string& base,
                                                                    const WhisperConfig& config) {
    const size_t d = config.d_model, inner = config.decoder_ffn_dim;
    DecoderLayer layer;
    const char* const self_parts[] = {"q_proj", "k_proj", "v_proj"};
    const char* const query[] = {"q_proj"};
    const char* const key_value[] = {"k_proj", "v_proj"};
    // Projections that run on the same input share one matrix, so a single product yields them
    // side by side, in the order of their parts. The cross-attention query stays apart from its
    // key and value because it runs on decoder states at each step, whereas those two run on the
    // encoder output once per window, in encode.
    for (auto [slot, attention, parts] : {
             std::tuple{&layer.self_qkv, base + "self_attn.",
                        std::span<const char* const>(self_parts)},
             std::tuple{&layer.cross_q, base + "encoder_attn.",
                        std::span<const char* const>(query)},
             std::tuple{&layer.cross_kv, base + "encoder_attn.",
                        std::span<const char* const>(key_value)},
         }) {
        auto projections = load_attention_projections(weights, attention, parts, d, false);
        if (!projections) return fail(projections.error());
        *slot = std::move(*projections);
    }
    // Sizes are given as (out, in): fc1 widens d to the inner width and fc2 brings it back, hence
    // the swapped pair.
    for (auto [slot, name, out, in] : {
             std::tuple{&layer.self_out, base + "self_attn.out_proj", d, d},
             std::tuple{&layer.cross_out, base + "encoder_attn.out_proj", d, d},
             std::tuple{&layer.fc1, base + "fc1", inner, d},
             std::tuple{&layer.fc2, base + "fc2", d, inner},
         }) {
        auto linear = load_linear_layer(weights, std::array{name}, out, in);
        if (!linear) return fail(linear.error());
        *slot = std::move(*linear);
    }
    for (auto [slot, name] : {
             std::pair{&layer.self_norm, base + "self_attn_layer_norm"},
             std::pair{&layer.cross_norm, base + "encoder_attn_layer_norm"},
             std::pair{&layer.final_norm, base + "final_layer_norm"},
         }) {
        auto norm = load_norm_layer(weights, name, d);
        if (!norm) return fail(norm.error());
        *slot = std::move(*norm);
    }
    return layer;
}

Result<WhisperModel> WhisperModel::load(const ModelWeights& weights, const WhisperConfig& config) {
    WhisperModel model;
    model.config_ = config;
    const size_t d = config.d_model;
    const std::string prefix = model_prefix(weights);
    const std::string encoder = prefix + "encoder.", decoder = prefix + "decoder.";

    auto conv1 = load_convolution(weights, encoder + "conv1", d, config.num_mel_bins);
    if (!conv1) return fail(conv1.error());
    auto conv2 = load_convolution(weights, encoder + "conv2", d, d);
    if (!conv2) return fail(conv2.error());
    // The table has exactly max_source_positions rows and encode adds all of them, so the encoder
    // runs at one fixed length.
    auto encoder_positions =
        weights.f32(encoder + "embed_positions.weight", std::array{config.max_source_positions, d});
    if (!encoder_positions) return fail(encoder_positions.error());
    const PreNormLayerNames names{
        "self_attn.", "self_attn_layer_norm", "final_layer_norm", "fc1", "fc2", false};
    const PreNormShape shape{
        d,     config.encoder_ffn_dim, config.encoder_layers, config.encoder_attention_heads,
        1e-5f, Activation::GeluErf};
    auto layers = PreNormEncoder::load(weights, encoder + "layers.", names, shape);
    if (!layers) return fail(layers.error());
    auto encoder_norm = load_norm_layer(weights, encoder + "layer_norm", d);
    if (!encoder_norm) return fail(encoder_norm.error());
    model.conv1_ = std::move(*conv1);
    model.conv2_ = std::move(*conv2);
    model.encoder_positions_ = std::move(*encoder_positions);
    model.encoder_ = std::move(*layers);
    model.encoder_norm_ = std::move(*encoder_norm);

    // The table is kept as a plain tensor because next_token_logits looks rows up in it; the
    // output projection gets a packed form of its own below.
    auto tokens = weights.matrix(decoder + "embed_tokens.weight", std::array{config.vocab_size, d});
    if (!tokens) return fail(tokens.error());
    auto decoder_positions =
        weights.f32(decoder + "embed_positions.weight", std::array{config.max_target_positions, d});
    if (!decoder_positions) return fail(decoder_positions.error());
    for (size_t i = 0; i < config.decoder_layers; ++i) {
        auto layer = load_decoder_layer(weights, fmt::format("{}layers.{}.", decoder, i), config);
        if (!layer) return fail(layer.error());
        model.decoder_layers_.push_back(std::move(*layer));
    }
    auto decoder_norm = load_norm_layer(weights, decoder + "layer_norm", d);
    if (!decoder_norm) return fail(decoder_norm.error());
    // Without a projection of its own the model reuses the token table, whose shape is the same
    // vocab_size × d. The tensor is copied here, not moved, because `tokens` is still to be moved
    // into the model.
    const bool own_output = weights.contains("proj_out.weight");
    auto output = own_output ? weights.matrix("proj_out.weight", std::array{config.vocab_size, d})
                             : Result<Tensor>(*tokens);
    if (!output) return fail(output.error());
    auto packed_output = PackedMatrix::pack(*output);
    if (!packed_output) return fail(packed_output.error().context("output projection"));
    model.token_embedding_ = std::move(*tokens);
    model.decoder_positions_ = std::move(*decoder_positions);
    model.decoder_norm_ = std::move(*decoder_norm);
    // The output projection has no bias, and next_token_logits accordingly passes none.
    model.output_ = LinearLayer{std::move(*packed_output), {}};
    return model;
}

// out (frames / stride × out) = the convolution of kernel 3, padding 1, over
// `input`, whose value of channel c at frame t is input[t · frame_step + c ·
// channel_step]; exact GELU applied.
void WhisperModel::convolve(const float* input, const Signal& signal, size_t stride,
                            const LinearLayer& kernel, WhisperWorkspace& workspace,
                            float* out) const {
    const auto [frames, channels, frame_step, channel_step] = signal;
    // One output row per stride: 6 frames give 6 rows at stride 1 and 3 at stride 2.
    const size_t rows = frames / stride;
    // Both convolutions share this buffer. Each of its values is written below, padding included,
    // so nothing left from an earlier use shows through.
    workspace.columns.resize(rows * channels * 3);
    for (size_t t = 0; t < rows; ++t) {
        float* row = workspace.columns.data() + t * channels * 3;
        for (size_t tap = 0; tap < 3; ++tap) {
            // The window is centred on frame t · stride: at stride 2, row 1 reads frames 1, 2 and
            // 3. The arithmetic is signed because tap 0 of row 0 falls on frame −1, which, like a
            // frame past the end, counts as zero.
            const ptrdiff_t source = static_cast<ptrdiff_t>(t * stride + tap) - 1;
            const bool inside = source >= 0 && source < static_cast<ptrdiff_t>(frames);
            for (size_t c = 0; c < channels; ++c) {
                row[c * 3 + tap] = inside ? input[source * frame_step + c * channel_step] : 0.0f;
            }
        }
    }
    gemm(workspace.columns.data(), rows, channels * 3, kernel.weight,
         {.bias = kernel.bias_data(), .activation = Activation::GeluErf}, out, kernel.weight.out());
}

Status WhisperModel::encode(std::span<const float> features, WhisperWorkspace& workspace) const {
    const size_t frames = config_.feature_frames(), d = config_.d_model;
    // Only a full window is accepted, so shorter audio has to be padded by the caller.
    if (features.size() != config_.num_mel_bins * frames) {
        return fail("a Whisper window takes {} × {} features, not {}", config_.num_mel_bins, frames,
                    features.size());
    }
    // Both are reset before any buffer is overwritten, so an encode that does not finish leaves a
    // workspace the decoder refuses. The cached self-attention keys and values must go too: they
    // come from states that attended to the previous window.
    workspace.encoded = false;
    workspace.cached_tokens.clear();
    const size_t positions = config_.max_source_positions;
    workspace.convolved.resize(frames * d);
    // The features are stored channel by channel, the first convolution's output
    // frame by frame.
    convolve(features.data(), {frames, config_.num_mel_bins, 1, frames}, 1, conv1_, workspace,
             workspace.convolved.data());
    // The encoder layers work on this buffer of their workspace, so the second convolution writes
    // straight into it and the result is read back from it.
    std::vector<float>& hidden = workspace.layers.hidden;
    hidden.resize(positions * d);
    // The input now runs frame by frame, so the steps are d and 1 instead of 1 and `frames`.
    // Stride 2 has to yield exactly `positions` rows, the size given to `hidden`.
    convolve(workspace.convolved.data(), {frames, d, d, 1}, 2, conv2_, workspace, hidden.data());
    add_positions(hidden.data(), encoder_positions_, positions, d);
    encoder_.forward(positions, false, workspace.layers);
    layer_norm(hidden.data(), nullptr, positions, d, encoder_norm_.gamma.f32(),
               encoder_norm_.beta.f32(), 1e-5f);
    workspace.cross_kv.resize(decoder_layers_.size());
    // Each row gets d key values followed by d value values, the layout run_decoder_layer reads
    // with a step of 2 · d. Nothing later needs the encoder output itself, so the decoder is free
    // to reuse `hidden`.
    for (size_t i = 0; i < decoder_layers_.size(); ++i) {
        workspace.cross_kv[i].resize(positions * 2 * d);
        const LinearLayer& kv = decoder_layers_[i].cross_kv;
        gemm(hidden.data(), positions, d, kv.weight, {.bias = kv.bias_data()},
             workspace.cross_kv[i].data(), 2 * d);
    }
    workspace.encoded = true;
    return {};
}

// Updates the rows of `hidden` in place through self-attention, cross-attention and the MLP, each
// reading a normalised copy and adding its result to the state. It expects cross_kv[index] filled
// by encode, and self_kv[index] sized for the longest sequence with its first `past` rows valid.
void WhisperModel::run_decoder_layer(const DecoderLayer& layer, size_t index, size_t past,
                                     size_t tokens, WhisperWorkspace& workspace) const {
    const size_t d = config_.d_model, heads = config_.decoder_attention_heads;
    PreNormWorkspace& w = workspace.layers;
    float* hidden = w.hidden.data();

    normed_copy(hidden, tokens, d, layer.self_norm, w.normed);
    w.qkv.resize(tokens * 3 * d);
    gemm(w.normed.data(), tokens, d, layer.self_qkv.weight, {.bias = layer.self_qkv.bias_data()},
         w.qkv.data(), 3 * d);
    float* cache = workspace.self_kv[index].data();
    // A row of qkv holds query, key and value, d values each; the last two go to the cache after
    // the rows already there. With 4 cached tokens, a new one lands in row 4, at offset 8 · d.
    // This precedes the attention because the new tokens attend to themselves as well.
    for (size_t t = 0; t < tokens; ++t) {
        const float* key_value = w.qkv.data() + t * 3 * d + d;
        std::copy(key_value, key_value + 2 * d, cache + (past + t) * 2 * d);
    }
    w.context.resize(tokens * d);
    // Queries exist for the new tokens only, but keys and values cover the cached ones too, hence
    // the two different counts.
    attend(w.qkv.data(), 3 * d, cache, cache + d, 2 * d, tokens, past + tokens, d, heads, true,
           w.context.data());
    // `hidden` is both residual and destination, so the projected context is added to the state in
    // place.
    gemm(w.context.data(), tokens, d, layer.self_out.weight,
         {.bias = layer.self_out.bias_data(), .residual = hidden}, hidden, d);

    normed_copy(hidden, tokens, d, layer.cross_norm, w.normed);
    workspace.cross_query.resize(tokens * d);
    gemm(w.normed.data(), tokens, d, layer.cross_q.weight, {.bias = layer.cross_q.bias_data()},
         workspace.cross_query.data(), d);
    const float* kv = workspace.cross_kv[index].data();
    // Each token may attend to the whole window, so this attention is not causal, and its keys and
    // values stay the same from step to step.
    attend(workspace.cross_query.data(), d, kv, kv + d, 2 * d, tokens, config_.max_source_positions,
           d, heads, false, w.context.data());
    gemm(w.context.data(), tokens, d, layer.cross_out.weight,
         {.bias = layer.cross_out.bias_data(), .residual = hidden}, hidden, d);

    normed_copy(hidden, tokens, d, layer.final_norm, w.normed);
    w.intermediate.resize(tokens * config_.decoder_ffn_dim);
    gemm(w.normed.data(), tokens, d, layer.fc1.weight,
         {.bias = layer.fc1.bias_data(), .activation = Activation::GeluErf}, w.intermediate.data(),
         config_.decoder_ffn_dim);
    gemm(w.intermediate.data(), tokens, config_.decoder_ffn_dim, layer.fc2.weight,
         {.bias = layer.fc2.bias_data(), .residual = hidden}, hidden, d);
}

Status WhisperModel::next_token_logits(std::span<const uint32_t> tokens,
                                       WhisperWorkspace& workspace,
                                       std::vector<float>& logits) const {
    if (!workspace.encoded) return fail("no audio window was encoded for the decoder");
    // The position table and the self-attention caches have max_target_positions rows, so a longer
    // sequence would run past both. An empty one would make n − 1 below wrap around.
    if (tokens.empty() || tokens.size() > config_.max_target_positions) {
        return fail("the Whisper decoder takes 1 to {} tokens, not {}",
                    config_.max_target_positions, tokens.size());
    }
    const size_t d = config_.d_model, n = tokens.size();
    // The cached prefix, less the last token at least, whose state gives the logits.
    const auto differ = std::ranges::mismatch(tokens, workspace.cached_tokens).in1;
    // With 3 tokens cached, a fourth appended gives past 3 and one row to run. The same 3 tokens
    // again give past 2, so the last one is rerun for its state. If the sequences part at index 1,
    // past is 1 and the stale cache rows are overwritten from there.
    const size_t past = std::min<size_t>(differ - tokens.begin(), n - 1);
    const size_t rows = n - past;
    std::vector<float>& hidden = workspace.layers.hidden;
    hidden.resize(rows * d);
    if (auto looked_up = embedding_lookup(token_embedding_, tokens.subspan(past), hidden.data());
        !looked_up) {
        // Forgetting the cached tokens makes the next step start from its first token.
        workspace.cached_tokens.clear();
        return looked_up;
    }
    // The rows in `hidden` are tokens past to n − 1, so they take those rows of the table, not the
    // first ones.
    add_positions(hidden.data(), decoder_positions_, n, d, past);
    workspace.self_kv.resize(decoder_layers_.size());
    for (size_t i = 0; i < decoder_layers_.size(); ++i) {
        // The size is the same at every step, so after the first this resize changes nothing and
        // the cached rows survive.
        workspace.self_kv[i].resize(config_.max_target_positions * 2 * d);
        run_decoder_layer(decoder_layers_[i], i, past, rows, workspace);
    }
    // Recorded only once every layer holds keys and values for these tokens, since the next step
    // trusts the cache as far as this list matches.
    workspace.cached_tokens.assign(tokens.begin(), tokens.end());
    // Only the last row predicts the next token, so the norm and the large vocabulary product run
    // on one row, however many were decoded.
    normed_copy(hidden.data() + (rows - 1) * d, 1, d, decoder_norm_, workspace.last);
    logits.resize(config_.vocab_size);
    // No bias and no activation are passed: the caller receives raw scores, not probabilities.
    gemm(workspace.last.data(), 1, d, output_.weight, {}, logits.data(), logits.size());
    return {};
}

}  // namespace app_lib::ml
