// A text embedder for tests and benchmarks where model quality does not
// matter: each text gets a deterministic unit vector made from its bytes, so
// equal texts have equal vectors. It counts what it embeds and the times its
// batch buffers were asked back, and can be told to fail whole batches or the
// texts that contain a word. Beside it, a model
// whose batches wait for the test to let each one go.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <string_view>
#include <vector>

#include "semantic/text_embedder.h"

namespace app_lib::test {

class FakeTextEmbedder final : public semantic::TextEmbedder {
  public:
    explicit FakeTextEmbedder(std::size_t dimension) : dimension_(dimension) {}

    Result<semantic::embedder::BatchEmbeddings> embed_texts(std::span<const std::string> texts,
                                                            std::size_t dimension) override;

    void release_batch_buffers() override { ++batch_buffers_released; }

    static std::vector<float> vector_for(std::string_view text, std::size_t dimension);

    std::atomic<bool> fail_batches{false};
    std::string fail_texts_containing;  // set before a run; empty fails none
    std::atomic<std::size_t> texts_embedded{0};
    std::atomic<std::size_t> batch_buffers_released{0};

  private:
    std::size_t dimension_;
};

// Another model's batches, one at a time when told to: each batch waits
// until the test lets it go. Queries never wait.
class GatedTextEmbedder final : public semantic::TextEmbedder {
  public:
    explicit GatedTextEmbedder(std::shared_ptr<semantic::TextEmbedder> model)
        : model_(std::move(model)) {}

    Result<semantic::embedder::BatchEmbeddings> embed_texts(std::span<const std::string> texts,
                                                            std::size_t dimension) override {
        entered.release();
        if (gated) let_go.acquire();
        return model_->embed_texts(texts, dimension);
    }
    Result<semantic::embedder::Embedding> embed_query(std::string_view text,
                                                      std::size_t dimension) override {
        return model_->embed_query(text, dimension);
    }
    void release_batch_buffers() override { model_->release_batch_buffers(); }

    std::atomic<bool> gated{false};
    std::counting_semaphore<> entered{0};  // a batch began
    std::counting_semaphore<> let_go{0};

  private:
    std::shared_ptr<semantic::TextEmbedder> model_;
};

}  // namespace app_lib::test
