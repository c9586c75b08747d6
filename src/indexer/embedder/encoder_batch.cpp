// Packing of encodings into the arrays of an encoder pass.
#include "indexer/embedder/encoder_batch.h"

#include <algorithm>

namespace app_lib::indexer::embedder {

ml::EncoderInput EncoderBatch::pack(std::span<const tokenizer::Encoding> encodings,
                                    uint32_t pad_id) {
    std::size_t seq_len = 0;
    // The width comes from this batch alone; an empty batch gives 0 rows and 0 cells.
    for (const auto& encoding : encodings) seq_len = std::max(seq_len, encoding.size());
    const std::size_t cells = encodings.size() * seq_len;
    // Refilling each cell before the copies matters because the buffers still hold the previous
    // pass.
    token_ids_.assign(cells, pad_id);
    attention_mask_.assign(cells, 0);
    type_ids_.assign(cells, 0);
    for (std::size_t row = 0; row < encodings.size(); ++row) {
        const auto& encoding = encodings[row];
        // Rows lie end to end: with encodings of 3 and 5 tokens the width is 5, the second row
        // starts at cell 5, and cells 3 and 4 keep their padding.
        const std::size_t start = row * seq_len;
        std::ranges::copy(encoding.ids, token_ids_.begin() + start);
        std::ranges::copy(encoding.attention_mask, attention_mask_.begin() + start);
        std::ranges::copy(encoding.type_ids, type_ids_.begin() + start);
    }
    return {encodings.size(), seq_len, token_ids_, attention_mask_, type_ids_};
}

}  // namespace app_lib::indexer::embedder
