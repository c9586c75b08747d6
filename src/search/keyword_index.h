// The keyword index over the chunk snapshot: per chunk (document) its chunk
// and file ids, its length in words, a filter of its adjacent word pairs and
// its distinct terms with their counts; per term (ids in byte order of the
// terms) its document frequency and its postings. Term lists and postings are
// delta-coded, postings in blocks with a skip table, so that the index costs
// a few bytes per term occurrence. Immutable once built; the search engine
// replaces it as a whole (keyword_index_build.h makes new ones). Documents
// are in ascending chunk id order: the snapshot order of the search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/rows.h"
#include "platform/large_memory.h"
#include "search/chunk_text_store.h"
#include "search/keyword_scoring.h"

namespace app_lib::search {

// Arrays that can run to hundreds of megabytes: whole pages from the system,
// given back when they go.
template <typename T>
using IndexArray = std::vector<T, platform::LargeArrayAllocator<T>>;

// Ascending offsets into an array, beginning at 0: 32 bits each while the
// last one fits (as it does for arrays below 4 GB), else 64.
class OffsetArray {
  public:
    OffsetArray() : narrow_{0} {}
    explicit OffsetArray(const IndexArray<std::uint64_t>& offsets);

    std::uint64_t operator[](std::size_t i) const { return wide_.empty() ? narrow_[i] : wide_[i]; }
    std::size_t size() const { return wide_.empty() ? narrow_.size() : wide_.size(); }
    std::uint64_t back() const { return (*this)[size() - 1]; }
    // The last i with offset(i) <= value (offset(0) = 0 <= every value).
    std::size_t last_at_or_below(std::uint64_t value) const;
    std::size_t memory_bytes() const;

  private:
    friend struct KeywordIndexFileAccess;
    IndexArray<std::uint32_t> narrow_;  // one of the two is empty
    IndexArray<std::uint64_t> wide_;
};

class Bm25Index {
  public:
    using TermId = std::uint32_t;

    Bm25Index() = default;
    Bm25Index(Bm25Index&&) = default;
    Bm25Index& operator=(Bm25Index&&) = default;
    Bm25Index(const Bm25Index&) = delete;
    Bm25Index& operator=(const Bm25Index&) = delete;

    std::size_t doc_count() const { return lengths_.size(); }
    double avg_doc_len() const { return avg_doc_len_; }
    // The database's index generation that the documents reflect.
    std::uint64_t generation() const { return generation_; }
    std::size_t unique_terms() const { return doc_freqs_.size(); }

    std::int64_t chunk_id(std::size_t doc) const { return chunk_ids_[doc]; }
    std::int64_t file_id(std::size_t doc) const { return file_ids_[doc]; }
    // Where the document's text lies in the text store of id text_store().
    TextRef text_ref(std::size_t doc) const { return {text_offsets_[doc], text_lengths_[doc]}; }
    const TextStoreId& text_store() const { return text_store_; }
    // The document of a chunk; nothing when the chunk is not in the index.
    std::optional<std::size_t> position_of(std::int64_t chunk_id) const;

    std::optional<TermId> find(std::string_view term) const;
    std::string_view term(TermId id) const {
        return {term_bytes_.data() + term_offsets_[id], term_offsets_[id + 1] - term_offsets_[id]};
    }
    // A term's first byte and its length in bytes (255 standing for 255 and
    // more), packed apart so that a walk over many terms seldom reads their bytes.
    struct TermHead {
        char first = 0;
        std::uint8_t length = 0;
    };
    TermHead term_head(TermId id) const { return term_heads_[id]; }
    std::size_t term_size(TermId id) const {
        const TermHead head = term_heads_[id];
        return head.length < 255 ? head.length : term(id).size();
    }
    // character_set of the term.
    std::uint64_t term_characters(TermId id) const { return character_set(term(id)); }
    std::uint64_t doc_freq(TermId id) const { return doc_freqs_[id]; }

    // The query's corpus statistics: chunk count, average length and the
    // document frequency of each of the terms the index knows.
    TermStats term_stats(std::span<const std::string> terms) const;

    // How many documents hold at least one of the terms, counted up to `limit`.
    std::size_t count_documents_with_any(std::span<const std::string> terms,
                                         std::size_t limit) const;

    // Whether the document may hold two runs of word characters, one right
    // after the other, whose lower-cased wholes are `first` and `second`
    // (false means it surely does not).
    bool may_hold_adjacent(std::size_t doc, std::uint64_t pair) const;
    static std::uint64_t adjacent_pair(std::string_view first, std::string_view second);
    // The same test for every document at once: sets bit d % 64 of word d / 64
    // of `bitmap` (doc_bitmap_words() long) for each document d that may hold it.
    void add_documents_holding_adjacent(std::uint64_t pair, std::span<std::uint64_t> bitmap) const;
    std::size_t doc_bitmap_words() const { return pair_slice_words_; }

    // The terms that begin (end) with `part` and pass `keep`, ascending by id;
    // nothing when more than `limit` of them pass.
    using TermTest = std::function<bool(std::string_view term)>;
    std::optional<std::vector<TermId>> terms_starting_with(std::string_view part, std::size_t limit,
                                                           const TermTest& keep) const;
    std::optional<std::vector<TermId>> terms_ending_with(std::string_view part, std::size_t limit,
                                                         const TermTest& keep) const;
    // Every term that holds `part` anywhere, ascending by id.
    std::vector<TermId> terms_holding(std::string_view part) const;

    // One document: its length in words and its distinct terms, ascending by
    // id, with their counts and whether each stands in the text as a whole
    // run of word characters at least once (not only as a part of one).
    double length(std::size_t doc) const { return lengths_[doc]; }
    struct DocumentTerms {
        std::vector<TermId> ids;
        std::vector<std::uint32_t> counts;
        std::vector<bool> whole_runs;
    };
    void document_terms(std::size_t doc, DocumentTerms& out) const;
    // The count of a term in the document; 0 when it does not hold it.
    std::uint32_t count_in(std::size_t doc, TermId id) const;

    // One term's postings over the documents [begin, end), read forward:
    // documents ascending, each with the term's count in it.
    class PostingCursor {
      public:
        PostingCursor(const Bm25Index& index, TermId id, std::uint32_t begin = 0,
                      std::uint32_t end = UINT32_MAX);
        bool done() const { return doc_ >= end_; }
        std::uint32_t doc() const { return doc_; }
        std::uint32_t count() const { return count_; }
        void next();
        // The term's count in `target` (0: it does not hold it), for targets in
        // ascending order; the cursor moves to the first document at or after
        // it. Blocks that end before the target are skipped unread.
        std::uint32_t count_at(std::uint32_t target);

      private:
        void enter_block(std::size_t block);
        void skip_to_block_of(std::uint32_t target);

        const std::uint8_t* data_ = nullptr;   // the first block's bytes
        const std::uint8_t* table_ = nullptr;  // skip table; null for one block
        const std::uint8_t* read_ = nullptr;
        std::size_t blocks_ = 0;
        std::size_t block_ = 0;
        std::uint64_t left_in_block_ = 0;
        std::uint64_t postings_ = 0;
        std::uint32_t end_ = 0;
        std::uint32_t doc_ = 0;
        std::uint32_t count_ = 0;
    };

    // Bytes held by the index.
    std::size_t memory_bytes() const;

  private:
    friend class KeywordIndexMerge;
    friend struct KeywordIndexFileAccess;

    // The first term not below `text` in byte order (unique_terms() when none).
    TermId first_term_from(std::string_view text) const;

    double avg_doc_len_ = 1.0;
    std::uint64_t generation_ = 0;
    TextStoreId text_store_{};

    // Documents.
    IndexArray<std::int64_t> chunk_ids_;
    IndexArray<std::int64_t> file_ids_;
    IndexArray<std::uint32_t> lengths_;
    IndexArray<std::uint64_t> text_offsets_;
    IndexArray<std::uint32_t> text_lengths_;
    // Per document, its entries in [fwd_offsets_[d], fwd_offsets_[d + 1]).
    OffsetArray fwd_offsets_;
    IndexArray<std::uint8_t> fwd_bytes_;
    // Per document, a Bloom filter of its adjacent run pairs, stored as one
    // bit slice per filter bit (bit d of slice b: document d sets bit b), so
    // that a walk over documents in order reads each slice it tests in order.
    std::size_t pair_slice_words_ = 0;
    IndexArray<std::uint64_t> pair_slices_;

    // Vocabulary in byte order: term i is [term_offsets_[i], term_offsets_[i + 1]).
    IndexArray<char> term_bytes_;
    OffsetArray term_offsets_;
    IndexArray<TermHead> term_heads_;
    IndexArray<TermId> by_reversed_text_;  // ids in byte order of their reversed terms
    IndexArray<std::uint32_t> doc_freqs_;
    // Per term, postings [post_offsets_[t], post_offsets_[t + 1]).
    OffsetArray post_offsets_;
    IndexArray<std::uint8_t> post_bytes_;
};

// Builds the index of the chunks' texts, documents in the chunks' order,
// tagged with `generation`. Never fails.
Bm25Index bm25_corpus_stats(std::span<const db::ChunkRow> chunks, std::uint64_t generation);

}  // namespace app_lib::search
