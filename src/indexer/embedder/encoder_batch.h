// The three batch × seq_len arrays of an encoder pass (token ids, attention mask,
// type ids), built from a batch of encodings padded to its own longest one. The
// buffers are kept by their owner and reused from one pass to the next. Used by
// the text embedder and the reranker.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ml/bert.h"
#include "tokenizer/encoding.h"

namespace app_lib::indexer::embedder {

class EncoderBatch {
  public:
    // Ids are padded with `pad_id`, the mask and the type ids with 0. The input
    // points into this object's buffers until the next call.
    ml::EncoderInput pack(std::span<const tokenizer::Encoding> encodings, uint32_t pad_id);

  private:
    std::vector<uint32_t> token_ids_, attention_mask_, type_ids_;
};

}  // namespace app_lib::indexer::embedder
