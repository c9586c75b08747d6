// Packing of encodings into the arrays of an encoder pass.
#include "ml/encoder_batch.h"

namespace app_lib::ml {

// Sets the row stride that place() relies on, so it must run first. It also fills every slot with
// padding.
void EncoderBatch::reset(size_t batch, size_t seq_len, uint32_t pad_id) {
    seq_len_ = seq_len;
    token_ids_.assign(batch * seq_len, pad_id);
    attention_mask_.assign(batch * seq_len, 0);
    type_ids_.assign(batch * seq_len, 0);
}

// A shorter encoding leaves its row's tail padded: with seq_len_ 5, row 2 starts at 10, and three
// ids leave 13 and 14.
void EncoderBatch::place(size_t row, std::span<const uint32_t> ids, std::span<const uint32_t> mask,
                         std::span<const uint32_t> types) {
    const size_t start = row * seq_len_;
    std::ranges::copy(ids, token_ids_.begin() + start);
    std::ranges::copy(mask, attention_mask_.begin() + start);
    std::ranges::copy(types, type_ids_.begin() + start);
}

}  // namespace app_lib::ml
