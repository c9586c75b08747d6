// The BERT encoder (the text embedder's architecture) and the XLM-RoBERTa
// sequence classifier built on it (the reranker's). Weights are read with the
// common hub names ("embeddings.word_embeddings.weight",
// "encoder.layer.N.attention.self.query.weight", ...), with or without a "bert."
// or "roberta." prefix; the classifier adds "classifier.dense.*" and
// "classifier.out_proj.*".
//
// A forward pass takes a batch as contiguous batch × seq arrays, padded by the
// caller to the longest text of the batch. Inside, the real tokens (mask 1) of all
// rows are packed one sequence after another, so padding costs no work: each
// sequence attends to its own tokens only, and the padding positions of the
// output hold zeros. The encoder's linear layers run as 8-bit products (see
// int8_gemm.h: weights rounded per output at load from whatever the file
// stores, activations per run of each row) or, on request, as float products
// (gemm.h), the reference the 8-bit form is checked against; either applies
// the bias, residual, activation and layer norm as it finishes its tiles and
// rows, and an 8-bit product also rounds the rows it finishes for the product
// that takes them next. In 8 bits the attention's outputs come less the mean
// of each sequence's values, and the product after it adds that mean's own
// product back, taken in two terms as close as floats: a sequence's tokens
// share most of their values, and rounding the outputs whole would keep too
// little of what tells them apart. The classifier's head always multiplies
// floats and reads each row's first token alone, so the last layer takes
// every token's keys and values but computes the rest for those tokens only.
// The working buffers live in an
// EncoderWorkspace that the caller keeps between calls, so a pass allocates
// nothing once the buffers have grown to the batch shape.
#pragma once

#include <cstdint>
#include <span>
#include <stop_token>
#include <vector>

#include "ml/aligned_vector.h"
#include "ml/bert_config.h"
#include "ml/gemm.h"
#include "ml/int8_gemm.h"
#include "ml/model_weights.h"

namespace app_lib::ml {

struct EncoderInput {
    size_t batch = 0;
    size_t seq_len = 0;
    std::span<const uint32_t> token_ids;       // batch × seq_len
    std::span<const uint32_t> attention_mask;  // batch × seq_len, 0 for padding
    std::span<const uint32_t> type_ids;        // batch × seq_len, or empty for all 0
    // Once requested, the pass ends with "cancelled" within a piece of the
    // step it is in (the 8-bit products and the attention look between theirs).
    std::stop_token stop{};
};

class EncoderWorkspace {
  private:
    friend class BertEncoder;
    friend class XlmRobertaClassifier;
    // Per real token, in packed order (per sequence where the last layer
    // computes first tokens only).
    // qkv on whole cache lines: the product writes it past the caches.
    AlignedVector<float> qkv;
    std::vector<float> context, packed_hidden;
    std::vector<float> intermediate;  // float products only
    std::vector<float> first_hidden;  // each sequence's first token, zeros if it is empty
    std::vector<uint32_t> ids, types, positions;
    std::vector<size_t> source_rows;  // the token's index in the padded batch
    std::vector<size_t> starts;       // the first packed token of each sequence, then the end
    // Of the whole padded batch.
    std::vector<uint32_t> padded_positions;
    std::vector<float> hidden, pooled;
    // 8-bit codes: a product's activations; the hidden rows the last product
    // normed; the feed-forward's inner rows.
    Int8Rows rounded, rounded_hidden, rounded_intermediate;
    // 8-bit products only. The attention's outputs come less the mean of each
    // sequence's values (value_means, a row per sequence), whose product with
    // the attention's output weight (mean_products) each row's own product adds
    // back: token_means points each packed token, first_token_means each
    // sequence's first token, at its sequence's row (mean_products holds as
    // many rows again as the fine product's working space).
    std::vector<float> value_means, mean_products;
    std::vector<const float*> token_means, first_token_means;
    Int8Rows mean_terms;
    // The pass's (its input's): a layer looks at it between its steps, and
    // its 8-bit products and attention between their pieces.
    std::stop_token stop;
};

// How the encoder's linear layers are multiplied.
enum class EncoderPrecision {
    Int8,  // 8-bit weights and activations (int8_gemm.h)
    F32,   // float weights and activations (gemm.h)
};

// How position ids are formed.
enum class PositionScheme {
    Absolute,           // 0, 1, 2, ... as BERT does
    OffsetFromPadding,  // RoBERTa: pad id + running count of non-pad tokens; pad id on padding
};

class BertEncoder {
  public:
    static Result<BertEncoder> load(const ModelWeights& weights, const BertConfig& config,
                                    PositionScheme positions = PositionScheme::Absolute,
                                    EncoderPrecision precision = EncoderPrecision::Int8);

    const BertConfig& config() const { return config_; }

    // The last hidden state, batch × seq_len × hidden_size, into `hidden` (resized);
    // zeros at padding positions.
    Status forward(const EncoderInput& input, EncoderWorkspace& workspace,
                   std::vector<float>& hidden) const;

  private:
    // One of the two forms of the weight (out × in) is held.
    struct Linear {
        PackedMatrix weight;
        Int8Matrix rounded;
        Tensor bias;  // out

        size_t out() const { return rounded.empty() ? weight.out() : rounded.out(); }
        size_t in() const { return rounded.empty() ? weight.in() : rounded.in(); }
    };
    struct Norm {
        Tensor gamma, beta;
    };
    struct Layer {
        // Query, key and value as one product; or, in a last layer that attends
        // with first tokens only, the query apart from the keys and values.
        Linear qkv, query, key_value;
        Linear attention_output, intermediate, output;
        Norm attention_norm, output_norm;
    };

    // With last_query_apart the last layer holds its query apart, as
    // forward_first_tokens needs.
    static Result<BertEncoder> load(const ModelWeights& weights, const BertConfig& config,
                                    PositionScheme positions, EncoderPrecision precision,
                                    bool last_query_apart);
    Status check_input(const EncoderInput& input) const;
    void position_ids(const EncoderInput& input, std::vector<uint32_t>& positions) const;
    void pack_tokens(const EncoderInput& input, EncoderWorkspace& workspace) const;
    // The means' buffers sized for the batch in workspace.starts, each token's
    // and each sequence's pointer at its sequence's row of mean_products.
    static void point_at_sequence_means(EncoderWorkspace& workspace, size_t width);
    Status embed(EncoderWorkspace& workspace) const;
    // Into workspace.packed_hidden, or with first_tokens_only into
    // workspace.first_hidden, the last layer taking only the first token's
    // query of each sequence and computing only its output.
    Status encode(const EncoderInput& input, EncoderWorkspace& workspace,
                  bool first_tokens_only) const;
    AttentionArgs attention_layout(EncoderWorkspace& workspace) const;
    // With feeds_a_layer, the output rows are also rounded for the next layer.
    void run_layer(const Layer& layer, EncoderWorkspace& workspace, bool feeds_a_layer) const;
    void run_layer_on_first_tokens(const Layer& layer, EncoderWorkspace& workspace) const;
    // The attention output's residual and norm, and the feed-forward, over `rows`
    // rows of `hidden` whose attention is in workspace.context; 8-bit products
    // take that less each row's sequence's mean value (mean_rows: the row's
    // mean, one of workspace.token_means or first_token_means).
    void finish_layer(const Layer& layer, float* hidden, size_t rows, EncoderWorkspace& workspace,
                      const std::vector<const float*>& mean_rows, bool feeds_a_layer) const;
    Activation activation() const;

    friend class XlmRobertaClassifier;
    // The last hidden state of each row's first position, batch × hidden_size,
    // into `first` (resized); zeros where that position is padding. Needs an
    // encoder loaded with last_query_apart.
    Status forward_first_tokens(const EncoderInput& input, EncoderWorkspace& workspace,
                                std::vector<float>& first) const;
    static Result<Linear> load_linear(const ModelWeights& weights,
                                      std::span<const std::string> names, size_t out, size_t in,
                                      EncoderPrecision precision);
    static Result<Norm> load_norm(const ModelWeights& weights, const std::string& name,
                                  size_t width);
    // y = linear(x) finished by the epilogue (the linear's bias added to it).
    static void multiply(const Linear& linear, const float* x, size_t rows, GemmEpilogue epilogue,
                         float* y, EncoderWorkspace& workspace);
    // y = linear(x).
    static void apply(const Linear& linear, const float* x, size_t rows, float* y,
                      EncoderWorkspace& workspace);
    // y = linear(hidden) of rows of workspace.packed_hidden, which 8-bit products
    // take from their codes in workspace.rounded_hidden.
    void apply_to_hidden(const Linear& linear, const float* hidden, size_t rows, float* y,
                         EncoderWorkspace& workspace) const;
    // The linear's bias, then y's rows added as the residual and normed: y is
    // the product's output.
    GemmEpilogue residual_norm(const Linear& linear, const Norm& norm, float* y) const;

    BertConfig config_;
    PositionScheme positions_ = PositionScheme::Absolute;
    EncoderPrecision precision_ = EncoderPrecision::Int8;
    Tensor word_embeddings_, position_embeddings_, type_embeddings_;
    Norm embedding_norm_;
    std::vector<Layer> layers_;
};

class XlmRobertaClassifier {
  public:
    static Result<XlmRobertaClassifier> load(const ModelWeights& weights, const BertConfig& config,
                                             EncoderPrecision precision = EncoderPrecision::Int8);

    size_t num_labels() const { return encoder_.config().num_labels; }

    // One row of num_labels logits per batch row, into `logits` (resized).
    Status forward(const EncoderInput& input, EncoderWorkspace& workspace,
                   std::vector<float>& logits) const;

  private:
    explicit XlmRobertaClassifier(BertEncoder encoder) : encoder_(std::move(encoder)) {}

    BertEncoder encoder_;
    BertEncoder::Linear dense_, out_proj_;
};

}  // namespace app_lib::ml
