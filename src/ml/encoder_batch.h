// The three batch × seq_len arrays of an encoder pass (token ids, attention mask,
// type ids), built from a batch of encodings padded to its own longest one. The
// buffers are kept by their owner and reused from one pass to the next. Used by
// the text embedder and the reranker.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "ml/bert.h"

namespace app_lib::ml {

class EncoderBatch {
  public:
    // Each encoding is anything with `ids`, `attention_mask` and `type_ids` lists of
    // equal length (a tokenizer's encodings). Ids are padded with `pad_id`, the mask
    // and the type ids with 0. The input points into this object's buffers until the
    // next call.
    template <typename Encodings>
    EncoderInput pack(const Encodings& encodings, uint32_t pad_id) {
        size_t seq_len = 0;
        for (const auto& encoding : encodings) seq_len = std::max(seq_len, encoding.ids.size());
        reset(std::size(encodings), seq_len, pad_id);
        size_t row = 0;
        for (const auto& encoding : encodings) {
            place(row++, encoding.ids, encoding.attention_mask, encoding.type_ids);
        }
        return {std::size(encodings), seq_len, token_ids_, attention_mask_, type_ids_};
    }

  private:
    void reset(size_t batch, size_t seq_len, uint32_t pad_id);
    void place(size_t row, std::span<const uint32_t> ids, std::span<const uint32_t> mask,
               std::span<const uint32_t> types);

    size_t seq_len_ = 0;
    std::vector<uint32_t> token_ids_, attention_mask_, type_ids_;
};

}  // namespace app_lib::ml
