// The result of encoding one text or pair: parallel lists, one entry per token.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tokenizer/normalized_string.h"

namespace app_lib::tokenizer {

enum class Side { left, right };

// The sequence of special and padding tokens, which belong to neither text.
inline constexpr int32_t kNoSequence = -1;

struct Encoding {
    std::vector<uint32_t> ids;
    std::vector<uint32_t> type_ids;
    std::vector<std::string> tokens;
    // Byte ranges of the encoded text (of its own text for the second of a pair); special and
    // padding tokens have {0, 0}.
    std::vector<Offsets> offsets;
    std::vector<uint32_t> attention_mask;
    std::vector<uint32_t> special_tokens_mask;
    // The text each token comes from: 0, 1 for the second of a pair, or kNoSequence.
    std::vector<int32_t> sequence_ids;

    size_t size() const { return ids.size(); }

    void reserve(size_t count);
    // Keeps at most `max_length` tokens, dropping them from the given side.
    void truncate(size_t max_length, Side side);
    // Appends `other` token by token.
    void append(Encoding&& other);
    // Grows to `length` with padding tokens on the given side.
    void pad(size_t length, uint32_t pad_id, uint32_t pad_type_id, const std::string& pad_token,
             Side side);
    // A token of text `sequence`, or a special token when it is kNoSequence.
    void push(uint32_t id, uint32_t type_id, std::string token, Offsets offsets, int32_t sequence);
};

}  // namespace app_lib::tokenizer
