// The keyword index over the chunk snapshot: every term interned as an integer
// id, one posting list per term (chunk positions ascending, with the term's
// count capped at 255), and per chunk its sorted term ids with their counts and
// its length in words. Built in parallel, immutable once built; the search
// engine replaces it as a whole. Document i belongs to chunk i of the list it
// was built from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/rows.h"
#include "search/keyword_scoring.h"

namespace app_lib::search {

class Bm25Index {
  public:
    using TermId = std::uint32_t;

    Bm25Index() = default;
    // Moves keep the vocabulary's views valid; copies would not.
    Bm25Index(Bm25Index&&) = default;
    Bm25Index& operator=(Bm25Index&&) = default;
    Bm25Index(const Bm25Index&) = delete;
    Bm25Index& operator=(const Bm25Index&) = delete;

    std::size_t doc_count() const { return lengths_.size(); }
    double avg_doc_len() const { return avg_doc_len_; }
    std::uint64_t generation() const { return generation_; }
    std::size_t unique_terms() const {
        return term_offsets_.empty() ? 0 : term_offsets_.size() - 1;
    }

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
    // character_set of the term, kept from the build.
    std::uint64_t term_characters(TermId id) const { return term_characters_[id]; }
    std::uint64_t doc_freq(TermId id) const { return post_offsets_[id + 1] - post_offsets_[id]; }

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

    // One document: its length in words and its distinct terms, ascending by id.
    double length(std::size_t doc) const { return lengths_[doc]; }
    std::span<const TermId> document_terms(std::size_t doc) const {
        return {fwd_terms_.data() + fwd_offsets_[doc], fwd_offsets_[doc + 1] - fwd_offsets_[doc]};
    }
    // The count of the `k`-th term of the document.
    std::uint32_t document_count(std::size_t doc, std::size_t k) const;
    // The count of a term in the document; 0 when it does not hold it.
    std::uint32_t count_in(std::size_t doc, TermId id) const;

    // One term's postings: chunk positions ascending and the counts, capped at 255.
    std::span<const std::uint32_t> posting_docs(TermId id) const {
        return {post_docs_.data() + post_offsets_[id], doc_freq(id)};
    }
    std::span<const std::uint8_t> posting_counts(TermId id) const {
        return {post_counts_.data() + post_offsets_[id], doc_freq(id)};
    }

    // Bytes held by the index.
    std::size_t memory_bytes() const;

  private:
    friend Bm25Index bm25_corpus_stats(std::span<const db::ChunkRow> chunks,
                                       std::uint64_t generation);

    struct TermHash {
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };

    double avg_doc_len_ = 1.0;
    std::uint64_t generation_ = 0;

    // Vocabulary: the bytes of term i are [term_offsets_[i], term_offsets_[i + 1]).
    std::vector<char> term_bytes_;
    std::vector<std::uint64_t> term_offsets_;
    std::vector<std::uint64_t> term_characters_;
    std::vector<TermHead> term_heads_;
    std::unordered_map<std::string_view, TermId, TermHash> term_ids_;
    std::vector<TermId> by_text_;           // ids in byte order of their terms
    std::vector<TermId> by_reversed_text_;  // ids in byte order of their reversed terms

    std::vector<std::uint32_t> lengths_;

    // Per document, a Bloom filter of its adjacent run pairs, stored as one
    // bit slice per filter bit (bit d of slice b: document d sets bit b), so
    // that a walk over documents in order reads each slice it tests in order.
    static constexpr std::size_t kPairBits = 2048;
    std::size_t pair_slice_words_ = 0;
    std::vector<std::uint64_t> pair_slices_;

    // Per document, entries [fwd_offsets_[d], fwd_offsets_[d + 1]); counts of
    // 255 and more are looked up in fwd_large_counts_ by entry.
    std::vector<std::uint64_t> fwd_offsets_;
    std::vector<TermId> fwd_terms_;
    std::vector<std::uint8_t> fwd_counts_;
    std::unordered_map<std::uint64_t, std::uint32_t> fwd_large_counts_;

    // Per term, postings [post_offsets_[t], post_offsets_[t + 1]).
    std::vector<std::uint64_t> post_offsets_;
    std::vector<std::uint32_t> post_docs_;
    std::vector<std::uint8_t> post_counts_;
};

// Builds the index of the chunks' texts, tagged with `generation`, on the
// data-parallel pool. Never fails.
Bm25Index bm25_corpus_stats(std::span<const db::ChunkRow> chunks, std::uint64_t generation);

}  // namespace app_lib::search
