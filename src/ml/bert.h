// The BERT encoder (the text embedder's architecture) and the XLM-RoBERTa
// sequence classifier built on it (the reranker's). Weights are read with the
// common hub names ("embeddings.word_embeddings.weight",
// "encoder.layer.N.attention.self.query.weight", ...), with or without a "bert."
// or "roberta." prefix; the classifier adds "classifier.dense.*" and
// "classifier.out_proj.*".
//
// A forward pass takes a batch as contiguous batch × seq arrays, padded by the
// caller to the longest text of the batch. Its working buffers live in an
// EncoderWorkspace that the caller keeps between calls, so a pass allocates
// nothing once the buffers have grown to the batch shape.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ml/bert_config.h"
#include "ml/model_weights.h"

namespace app_lib::ml {

struct EncoderInput {
    size_t batch = 0;
    size_t seq_len = 0;
    std::span<const uint32_t> token_ids;       // batch × seq_len
    std::span<const uint32_t> attention_mask;  // batch × seq_len, 0 for padding
    std::span<const uint32_t> type_ids;        // batch × seq_len, or empty for all 0
};

class EncoderWorkspace {
  private:
    friend class BertEncoder;
    friend class XlmRobertaClassifier;
    std::vector<float> query, key, value, context, projected, intermediate, hidden, pooled;
    std::vector<uint32_t> positions;
};

// How position ids are formed.
enum class PositionScheme {
    Absolute,           // 0, 1, 2, ... as BERT does
    OffsetFromPadding,  // RoBERTa: pad id + running count of non-pad tokens; pad id on padding
};

class BertEncoder {
  public:
    static Result<BertEncoder> load(const ModelWeights& weights, const BertConfig& config,
                                    PositionScheme positions = PositionScheme::Absolute);

    const BertConfig& config() const { return config_; }

    // The last hidden state, batch × seq_len × hidden_size, into `hidden` (resized).
    Status forward(const EncoderInput& input, EncoderWorkspace& workspace,
                   std::vector<float>& hidden) const;

  private:
    struct Linear {
        Tensor weight;  // out × in
        Tensor bias;    // out
    };
    struct Norm {
        Tensor gamma, beta;
    };
    struct Layer {
        Linear query, key, value, attention_output, intermediate, output;
        Norm attention_norm, output_norm;
    };

    Status check_input(const EncoderInput& input) const;
    void position_ids(const EncoderInput& input, std::vector<uint32_t>& positions) const;
    Status embed(const EncoderInput& input, EncoderWorkspace& workspace,
                 std::vector<float>& hidden) const;
    Status run_layer(const Layer& layer, const EncoderInput& input, EncoderWorkspace& workspace,
                     std::vector<float>& hidden) const;
    void activate(float* values, size_t count) const;

    friend class XlmRobertaClassifier;
    static Result<Linear> load_linear(const ModelWeights& weights, const std::string& name,
                                      size_t out, size_t in);
    static Result<Norm> load_norm(const ModelWeights& weights, const std::string& name,
                                  size_t width);
    static Status apply(const Linear& linear, const float* x, size_t rows, float* y);

    BertConfig config_;
    PositionScheme positions_ = PositionScheme::Absolute;
    Tensor word_embeddings_, position_embeddings_, type_embeddings_;
    Norm embedding_norm_;
    std::vector<Layer> layers_;
};

class XlmRobertaClassifier {
  public:
    static Result<XlmRobertaClassifier> load(const ModelWeights& weights, const BertConfig& config);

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
