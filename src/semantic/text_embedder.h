// The text embedder as the indexing pipeline and search see it: texts in, one
// vector per text out. The loaded model is one implementation; tests give a
// small deterministic one where model quality does not matter.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "semantic/embedder/embedder.h"
#include "semantic/embedder/embedding.h"
#include "semantic/model_slot.h"

namespace app_lib::semantic {

class TextEmbedder {
  public:
    virtual ~TextEmbedder() = default;

    // Blocking, for the blocking pool. One vector (or why that text failed) per
    // text, in order. Fails as a whole when the model cannot run at all or
    // gives vectors that do not fit a store of `dimension`.
    virtual Result<embedder::BatchEmbeddings> embed_texts(std::span<const std::string> texts,
                                                          std::size_t dimension) = 0;

    // Blocking. One short text (a search query), which must not wait for a
    // batch of embed_texts; by default embedded as a batch of one.
    virtual Result<embedder::Embedding> embed_query(std::string_view text, std::size_t dimension);

    // Frees the working buffers that batches of embed_texts grew (each to the
    // largest batch) and keep for the next, once a piece of batch work ends.
    virtual void release_batch_buffers() {}
};

// The loaded model behind its lock; queries take its query lane.
std::shared_ptr<TextEmbedder> loaded_text_embedder(embedder::EmbedderHandle handle);

using TextEmbedderSlot = ModelSlot<TextEmbedder>;

}  // namespace app_lib::semantic
