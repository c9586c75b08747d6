/*
 * Runs text embedding on a loaded model. A batch is checked against the model under its lock and
 * then handed to embed_batch_blocking, while a query takes the handle's query lane without calling
 * lock() here. An embedder that does not override embed_query gets the base class version, which
 * sends the query through embed_texts as a batch of one.
 */
#include "semantic/text_embedder.h"

namespace app_lib::semantic {
namespace {

class LoadedTextEmbedder final : public TextEmbedder {
  public:
    explicit LoadedTextEmbedder(embedder::EmbedderHandle handle) : handle_(std::move(handle)) {}

    Result<embedder::BatchEmbeddings> embed_texts(std::span<const std::string> texts,
                                                  std::size_t dimension) override {
        {
            // The inner scope ends the lock before embed_batch_blocking gets the same handle. A
            // poisoned model or a misfit dimension fails the whole batch up front.
            auto model = handle_->lock();
            if (model.poisoned()) return fail(embedder::lock_error());
            if (auto fits = embedder::check_embedder_dimension(*model, dimension); !fits) {
                return fail(fits.error());
            }
        }
        return embedder::embed_batch_blocking(handle_, texts);
    }

    Result<embedder::Embedding> embed_query(std::string_view text, std::size_t dimension) override {
        embedder::QueryLane& lane = handle_->query_lane();
        if (auto fits = embedder::check_embedder_dimension(lane.dimension, dimension); !fits)
            return fail(fits.error());
        return embedder::embed_query(lane, text);
    }

    void release_batch_buffers() override {
        auto model = handle_->lock();
        if (!model.poisoned()) model->scratch = {};
    }

  private:
    embedder::EmbedderHandle handle_;
};

}  // namespace

Result<embedder::Embedding> TextEmbedder::embed_query(std::string_view text,
                                                      std::size_t dimension) {
    const std::string texts[] = {std::string(text)};
    auto vectors = embed_texts(texts, dimension);
    if (!vectors) return fail(vectors.error());
    // An empty batch result becomes an error, since front() needs an element.
    if (vectors->empty()) return fail("No embedding generated");
    return std::move(vectors->front());
}

std::shared_ptr<TextEmbedder> loaded_text_embedder(embedder::EmbedderHandle handle) {
    return std::make_shared<LoadedTextEmbedder>(std::move(handle));
}

}  // namespace app_lib::semantic
