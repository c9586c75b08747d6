// Truncation, concatenation and padding of encodings.
#include "tokenizer/encoding.h"

namespace app_lib::tokenizer {
namespace {

// Cuts, joins, pads and extends the parallel lists of an Encoding, where entry i of each list
// describes the same token. The small templates work on one list, and the members run them over
// the seven lists with the same count and side, so the lists keep equal lengths. A list added to
// the struct has to be handled in each of these members, or its entries stop matching the tokens.
template <typename T>
void keep(std::vector<T>& values, size_t count, Side side) {
    if (values.size() <= count) return;
    if (side == Side::right) {
        values.resize(count);
    } else {
        // The last `count` entries stay: with 5 entries and a count of 3, the first 2 are erased.
        values.erase(values.begin(), values.end() - static_cast<ptrdiff_t>(count));
    }
}

template <typename T>
void grow(std::vector<T>& values, size_t count, const T& filler, Side side) {
    if (side == Side::right) {
        values.insert(values.end(), count, filler);
    } else {
        values.insert(values.begin(), count, filler);
    }
}

template <typename T>
void concat(std::vector<T>& values, std::vector<T>&& more) {
    values.insert(values.end(), std::make_move_iterator(more.begin()),
                  std::make_move_iterator(more.end()));
}

}  // namespace

void Encoding::reserve(size_t count) {
    ids.reserve(count);
    type_ids.reserve(count);
    tokens.reserve(count);
    offsets.reserve(count);
    attention_mask.reserve(count);
    special_tokens_mask.reserve(count);
    sequence_ids.reserve(count);
}

void Encoding::truncate(size_t max_length, Side side) {
    keep(ids, max_length, side);
    keep(type_ids, max_length, side);
    keep(tokens, max_length, side);
    keep(offsets, max_length, side);
    keep(attention_mask, max_length, side);
    keep(special_tokens_mask, max_length, side);
    keep(sequence_ids, max_length, side);
}

// Offsets are taken over unshifted, so those of a second text still refer to that text.
void Encoding::append(Encoding&& other) {
    concat(ids, std::move(other.ids));
    concat(type_ids, std::move(other.type_ids));
    concat(tokens, std::move(other.tokens));
    concat(offsets, std::move(other.offsets));
    concat(attention_mask, std::move(other.attention_mask));
    concat(special_tokens_mask, std::move(other.special_tokens_mask));
    concat(sequence_ids, std::move(other.sequence_ids));
}

void Encoding::pad(size_t length, uint32_t pad_id, uint32_t pad_type_id,
                   const std::string& pad_token, Side side) {
    if (size() >= length) return;
    // Taken once, before `ids` grows, because size() reads `ids`; the early return keeps this
    // unsigned subtraction from wrapping.
    size_t count = length - size();
    grow(ids, count, pad_id, side);
    grow(type_ids, count, pad_type_id, side);
    grow(tokens, count, pad_token, side);
    grow(offsets, count, Offsets{}, side);
    grow(attention_mask, count, 0u, side);
    grow(special_tokens_mask, count, 1u, side);
    grow(sequence_ids, count, kNoSequence, side);
}

void Encoding::push(uint32_t id, uint32_t type_id, std::string token, Offsets range,
                    int32_t sequence) {
    ids.push_back(id);
    type_ids.push_back(type_id);
    tokens.push_back(std::move(token));
    offsets.push_back(range);
    attention_mask.push_back(1);
    // The flag follows from the sequence alone, so the two lists cannot disagree about a pushed
    // token.
    special_tokens_mask.push_back(sequence == kNoSequence ? 1 : 0);
    sequence_ids.push_back(sequence);
}

}  // namespace app_lib::tokenizer
