// Texts into unit vectors with a loaded Embedder: one query at a time for
// search, lists of chunk texts in slices for indexing. Vectors are the masked
// mean of the encoder's last hidden states, L2-normalised, so a dot product is a
// cosine similarity. All calls expect the embedder's lock to be held, except
// embed_batch_blocking, which takes it, and embed_query, which takes the query
// lane's lock instead.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "semantic/embedder/embedder.h"

namespace app_lib::semantic::embedder {

using Embedding = std::vector<float>;
// One entry per input text, in input order: its vector, or why it failed.
using BatchEmbeddings = std::vector<Result<Embedding>>;

// One forward pass over `texts`; one vector per text.
Result<std::vector<Embedding>> embed_chunk(Embedder& embedder, std::span<const std::string> texts);

Result<Embedding> embed_text(Embedder& embedder, std::string_view text);

// One text through the query lane, beside any batch of the same model.
Result<Embedding> embed_query(QueryLane& lane, std::string_view text);

// Slices of `effective_batch_size` texts. A slice that fails on a GPU for lack
// of memory halves the batch size for good and is retried in smaller slices,
// then text by text; texts that still fail get their error while every other
// text keeps its vector.
BatchEmbeddings embed_batch(Embedder& embedder, std::span<const std::string> texts);

// embed_batch under the handle's lock; fails only when the lock is poisoned.
Result<BatchEmbeddings> embed_batch_blocking(const EmbedderHandle& handle,
                                             std::span<const std::string> texts);

// Whether an encoder error reads as the GPU running out of memory.
bool is_out_of_memory(std::string_view error_text);

}  // namespace app_lib::semantic::embedder
