/*
 * Answers lookups on a built keyword index: vocabulary searches, the term list of one document,
 * the postings of one term and a filter for adjacent words. A term's id is its rank in byte order,
 * so finding a text is a binary search, and the id then indexes the offset, frequency and posting
 * arrays. PostingCursor decodes a term's postings block by block and uses the skip table to jump
 * ahead to a target document.
 */
#include "search/keyword_index.h"

#include <algorithm>
#include <array>

#include "search/keyword_codec.h"

namespace app_lib::search {
namespace {

// Spreads the input bits over the whole result, because pair_bits reads only the low 22 of them.
std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    return x ^ (x >> 33);
}

// The two bits of a pair in a filter of 2048 bits.
std::array<std::uint64_t, 2> pair_bits(std::uint64_t pair) {
    return {pair & 2047, (pair >> 11) & 2047};
}

// Compares from the last byte backwards, which puts terms with the same ending side by side.
// by_reversed_text_ must be sorted by this same comparison, or the search in terms_ending_with
// misses terms.
bool reversed_less(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.rbegin(), a.rend(), b.rbegin(), b.rend());
}

template <typename T>
std::size_t held_bytes(const IndexArray<T>& array) {
    return array.capacity() * sizeof(T);
}

std::size_t held_bytes(const OffsetArray& offsets) {
    return offsets.memory_bytes();
}

}  // namespace

OffsetArray::OffsetArray(const IndexArray<std::uint64_t>& offsets) {
    // Offsets ascend, so the last one decides for all; 4294967295 still fits the narrow array.
    if (!offsets.empty() && offsets.back() > UINT32_MAX) {
        wide_.assign(offsets.begin(), offsets.end());
        return;
    }
    narrow_.resize(offsets.size());
    std::copy(offsets.begin(), offsets.end(), narrow_.begin());
    // Keeps at least the 0 that back() and last_at_or_below rely on.
    if (narrow_.empty()) narrow_.push_back(0);
}

std::size_t OffsetArray::last_at_or_below(std::uint64_t value) const {
    // high starts at size() as a limit whose offset is never read. Equal offsets resolve to the
    // last: in {0, 3, 3, 8}, the value 3 gives index 2.
    std::size_t low = 0, high = size();  // offset(low) <= value < offset(high)
    while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        if ((*this)[middle] <= value) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return low;
}

std::size_t OffsetArray::memory_bytes() const {
    return narrow_.capacity() * sizeof(std::uint32_t) + wide_.capacity() * sizeof(std::uint64_t);
}

std::optional<std::size_t> Bm25Index::position_of(std::int64_t chunk_id) const {
    const auto it = std::lower_bound(chunk_ids_.begin(), chunk_ids_.end(), chunk_id);
    if (it == chunk_ids_.end() || *it != chunk_id) return std::nullopt;
    return static_cast<std::size_t>(it - chunk_ids_.begin());
}

Bm25Index::TermId Bm25Index::first_term_from(std::string_view text) const {
    TermId low = 0, high = static_cast<TermId>(unique_terms());
    while (low < high) {
        const TermId middle = low + (high - low) / 2;
        if (term(middle) < text) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

std::optional<Bm25Index::TermId> Bm25Index::find(std::string_view wanted) const {
    const TermId id = first_term_from(wanted);
    // The id test must come first: past the last term, term(id) would read beyond the offsets.
    if (id == unique_terms() || term(id) != wanted) return std::nullopt;
    return id;
}

std::uint64_t Bm25Index::adjacent_pair(std::string_view first, std::string_view second) {
    const std::hash<std::string_view> hash;
    // Multiplying only the first hash makes the order count; a plain XOR would give "a b" and "b
    // a" the same value, and 0 to any doubled word.
    return mix(hash(first) * 0x9E3779B97F4A7C15ull ^ hash(second));
}

bool Bm25Index::may_hold_adjacent(std::size_t doc, std::uint64_t pair) const {
    for (const std::uint64_t bit : pair_bits(pair)) {
        // A clear bit in either slice rules the document out; document 70 is bit 6 of word 1 in
        // each slice.
        if ((pair_slices_[bit * pair_slice_words_ + doc / 64] >> (doc % 64) & 1) == 0) return false;
    }
    return true;
}

void Bm25Index::add_documents_holding_adjacent(std::uint64_t pair,
                                               std::span<std::uint64_t> bitmap) const {
    const auto [a, b] = pair_bits(pair);
    const std::uint64_t* first = &pair_slices_[a * pair_slice_words_];
    const std::uint64_t* second = &pair_slices_[b * pair_slice_words_];
    // Tests 64 documents per step. Results are ORed in, so one bitmap can gather several pairs,
    // and it must start out zeroed.
    for (std::size_t w = 0; w < pair_slice_words_; ++w) bitmap[w] |= first[w] & second[w];
}

std::optional<std::vector<Bm25Index::TermId>> Bm25Index::terms_starting_with(
    std::string_view part, std::size_t limit, const TermTest& keep) const {
    std::vector<TermId> ids;
    for (TermId id = first_term_from(part); id < unique_terms() && term(id).starts_with(part);
         ++id) {
        if (!keep(term(id))) continue;
        // Reached only when one more term has passed `keep`, so exactly `limit` terms still come
        // back as a list.
        if (ids.size() == limit) return std::nullopt;
        ids.push_back(id);
    }
    return ids;
}

std::optional<std::vector<Bm25Index::TermId>> Bm25Index::terms_ending_with(
    std::string_view part, std::size_t limit, const TermTest& keep) const {
    auto it = std::lower_bound(
        by_reversed_text_.begin(), by_reversed_text_.end(), part,
        [&](TermId id, std::string_view value) { return reversed_less(term(id), value); });
    std::vector<TermId> ids;
    for (; it != by_reversed_text_.end() && term(*it).ends_with(part); ++it) {
        if (!keep(term(*it))) continue;
        if (ids.size() == limit) return std::nullopt;
        ids.push_back(*it);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<Bm25Index::TermId> Bm25Index::terms_holding(std::string_view part) const {
    std::vector<TermId> ids;
    const std::string_view all(term_bytes_.data(), term_bytes_.size());
    // One scan of the packed vocabulary; a find that spans two terms is
    // passed over from the term it begins in.
    for (std::size_t at = all.find(part); at != std::string_view::npos;) {
        const auto id = static_cast<TermId>(term_offsets_.last_at_or_below(at));
        // Terms are packed without separators: with "ab" and "cd", "bc" is found at 1 in term 0
        // but ends at 3, past that term's end at 2.
        if (at + part.size() <= term_offsets_[id + 1]) ids.push_back(id);
        // Going on from the term's end lists each id once. After a spanning find nothing is
        // missed, since a later start in that term would span too.
        at = all.find(part, std::max<std::size_t>(at + 1, term_offsets_[id + 1]));
    }
    return ids;
}

void Bm25Index::document_terms(std::size_t doc, DocumentTerms& out) const {
    out.ids.clear();
    out.counts.clear();
    out.whole_runs.clear();
    const std::uint8_t* read = fwd_bytes_.data() + fwd_offsets_[doc];
    const std::uint8_t* end = fwd_bytes_.data() + fwd_offsets_[doc + 1];
    // All ones plus 1 wraps to 0, so a first gap of 3 gives id 3, and a second gap of 3 gives 3 +
    // 3 + 1 = 7.
    std::uint64_t id = codec::kBeforeFirst;
    bool whole_run = false;
    while (read < end) {
        const std::uint32_t count = codec::get_term_entry(read, id, whole_run);
        out.ids.push_back(static_cast<TermId>(id));
        out.counts.push_back(count);
        out.whole_runs.push_back(whole_run);
    }
}

std::uint32_t Bm25Index::count_in(std::size_t doc, TermId wanted) const {
    const std::uint8_t* read = fwd_bytes_.data() + fwd_offsets_[doc];
    const std::uint8_t* end = fwd_bytes_.data() + fwd_offsets_[doc + 1];
    std::uint64_t id = codec::kBeforeFirst;
    bool whole_run = false;
    while (read < end) {
        const std::uint32_t count = codec::get_term_entry(read, id, whole_run);
        // Ids ascend, so the first one at or past `wanted` settles the answer.
        if (id >= wanted) return id == wanted ? count : 0;
    }
    return 0;
}

TermStats Bm25Index::term_stats(std::span<const std::string> terms) const {
    TermStats stats;
    stats.chunk_count = doc_count();
    stats.average_length = avg_doc_len_;
    for (const std::string& text : terms) {
        if (const auto id = find(text)) stats.document_frequency[text] = doc_freq(*id);
    }
    return stats;
}

std::size_t Bm25Index::count_documents_with_any(std::span<const std::string> terms,
                                                std::size_t limit) const {
    std::vector<TermId> ids;
    for (const std::string& text : terms) {
        if (const auto id = find(text)) ids.push_back(*id);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (TermId id : ids) {
        if (doc_freq(id) >= limit) return limit;
    }
    // Every list is short here: merge them, counting each document once.
    std::vector<std::uint32_t> docs;
    for (TermId id : ids) {
        for (PostingCursor postings(*this, id); !postings.done(); postings.next())
            docs.push_back(postings.doc());
    }
    std::sort(docs.begin(), docs.end());
    const auto distinct =
        static_cast<std::size_t>(std::unique(docs.begin(), docs.end()) - docs.begin());
    return std::min(distinct, limit);
}

std::size_t Bm25Index::memory_bytes() const {
    return held_bytes(chunk_ids_) + held_bytes(file_ids_) + held_bytes(lengths_) +
           held_bytes(text_offsets_) + held_bytes(text_lengths_) + held_bytes(fwd_offsets_) +
           held_bytes(fwd_bytes_) + held_bytes(pair_slices_) + held_bytes(term_bytes_) +
           held_bytes(term_offsets_) + held_bytes(term_heads_) + held_bytes(by_reversed_text_) +
           held_bytes(doc_freqs_) + held_bytes(post_offsets_) + held_bytes(post_bytes_);
}

// ---- Postings.

Bm25Index::PostingCursor::PostingCursor(const Bm25Index& index, TermId id, std::uint32_t begin,
                                        std::uint32_t end)
    : postings_(index.doc_freqs_[id]), end_(end) {
    const std::uint8_t* start = index.post_bytes_.data() + index.post_offsets_[id];
    blocks_ = codec::posting_blocks(postings_);
    // 300 postings make 3 blocks and a 24-byte table; up to 128 fit one block without a table, and
    // table_ stays null.
    const std::size_t table = codec::skip_table_bytes(postings_);
    if (table > 0) table_ = start;
    data_ = start + table;
    if (blocks_ == 0) {
        doc_ = end_ = 0;
        return;
    }
    enter_block(0);
    if (begin > 0) count_at(begin);
}

void Bm25Index::PostingCursor::enter_block(std::size_t block) {
    block_ = block;
    std::uint64_t previous = codec::kBeforeFirst;
    read_ = data_;
    if (block > 0) {
        const std::uint8_t* entry = table_ + (block - 1) * codec::kSkipEntryBytes;
        // The entry of the block before holds its last document, from which this block's first gap
        // counts, and its end offset, where this block's bytes begin.
        previous = codec::get_u32(entry);
        read_ = data_ + codec::get_u32(entry + 4);
    }
    // Postings left after the one read just below: in block 2 of 300 postings that is min(128, 300
    // - 256) - 1 = 43.
    left_in_block_ =
        std::min<std::uint64_t>(codec::kPostingBlock, postings_ - block * codec::kPostingBlock) - 1;
    count_ = codec::get_entry(read_, previous);
    doc_ = static_cast<std::uint32_t>(previous);
    if (doc_ >= end_) doc_ = end_;
}

void Bm25Index::PostingCursor::next() {
    if (done()) return;
    if (left_in_block_ == 0) {
        if (block_ + 1 == blocks_) {
            doc_ = end_;
            return;
        }
        enter_block(block_ + 1);
        return;
    }
    --left_in_block_;
    // doc_ is still the last decoded document here, since a cursor already set to end_ has
    // returned above.
    std::uint64_t previous = doc_;
    count_ = codec::get_entry(read_, previous);
    doc_ = previous >= end_ ? end_ : static_cast<std::uint32_t>(previous);
}

void Bm25Index::PostingCursor::skip_to_block_of(std::uint32_t target) {
    if (!table_) return;
    // The first block whose last document is at or after the target.
    std::size_t low = block_, high = blocks_ - 1;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (codec::get_u32(table_ + middle * codec::kSkipEntryBytes) < target) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low != block_) enter_block(low);
}

std::uint32_t Bm25Index::PostingCursor::count_at(std::uint32_t target) {
    // A target behind the cursor yields 0 even if the term occurs there, hence the ascending
    // order; asking for the current document again repeats its count.
    if (done() || doc_ >= target) return doc_ == target && !done() ? count_ : 0;
    skip_to_block_of(target);
    while (!done() && doc_ < target) next();
    return doc_ == target && !done() ? count_ : 0;
}

}  // namespace app_lib::search
