// The text embedder as the indexing pipeline and search see it: texts in, one
// vector per text out. The loaded model is one implementation; tests give a
// small deterministic one where model quality does not matter.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "semantic/embedder/embedder.h"
#include "semantic/embedder/embedding.h"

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

// Where the indexing work finds the text embedder: one slot shared by the
// pipeline and every copy of it, so that a model installed while a folder run
// works on its copy reaches the run's next file. Empty until a model is loaded.
class TextEmbedderSlot {
  public:
    std::shared_ptr<TextEmbedder> get() const;
    void set(std::shared_ptr<TextEmbedder> embedder);

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<TextEmbedder> embedder_;
};

}  // namespace app_lib::semantic
