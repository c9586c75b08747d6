// How keyword indexes are made: a batch of chunks is tokenized (in parallel)
// into a KeywordBatch, and a merge makes a new index from an earlier one
// without the documents of some files and with the batch's documents, in
// ascending chunk id order. Only the batch's texts are read: the documents
// kept come over as they are, so an index follows a changed file in time
// proportional to the index's size, with no text read again. A whole index
// is the merge of its chunks into an empty one, in batches.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/rows.h"
#include "db/search_index_queries.h"
#include "search/keyword_index.h"

namespace app_lib::search {

// The documents of one batch of chunks, in the chunks' order, with a
// vocabulary of their own.
class KeywordBatch {
  public:
    std::size_t size() const { return chunk_ids_.size(); }

  private:
    friend KeywordBatch tokenize_chunks(std::span<const db::ChunkView> chunks);
    friend class KeywordIndexMerge;

    std::vector<std::int64_t> chunk_ids_, file_ids_;
    std::vector<std::uint32_t> lengths_;
    std::vector<std::array<std::uint64_t, 32>> pair_filters_;
    // Per document, entries [entry_ends_[d - 1], entry_ends_[d]) sorted by term.
    std::vector<std::uint64_t> entry_ends_;
    std::vector<std::uint32_t> terms_, counts_;
    std::vector<std::uint8_t> whole_runs_;  // per entry
    std::vector<std::string> vocabulary_;   // in byte order
};

KeywordBatch tokenize_chunks(std::span<const db::ChunkView> chunks);
KeywordBatch tokenize_chunks(std::span<const db::ChunkRow> chunks);

// `base` without the documents of `removed_files`, with the batch's
// documents, tagged `generation`. `batch_texts` (one per batch document, or
// none) tell where the batch's texts went in `base`'s text store.
Bm25Index merge_keyword_index(const Bm25Index& base,
                              const std::unordered_set<std::int64_t>& removed_files,
                              const KeywordBatch& batch, std::uint64_t generation,
                              std::span<const TextRef> batch_texts = {});

// The index with its documents' texts in another store, where `texts` (one
// per document) tell.
Bm25Index with_text_store(Bm25Index index, const TextStoreId& store,
                          std::span<const TextRef> texts);

}  // namespace app_lib::search
