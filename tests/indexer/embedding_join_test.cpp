// The indexing's batch embedding on the blocking pool: a job that throws is
// told apart from an embedder's own failure by the join text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "indexer/embedding_step.h"

namespace app_lib::indexer {
namespace {

class ThrowingEmbedder final : public semantic::TextEmbedder {
  public:
    explicit ThrowingEmbedder(bool throws) : throws_(throws) {}
    Result<semantic::embedder::BatchEmbeddings> embed_texts(std::span<const std::string>,
                                                            std::size_t) override {
        if (throws_) throw std::runtime_error("tensor shape mismatch");
        return fail("model cannot run");
    }

  private:
    bool throws_;
};

TEST(EmbeddingJoin, APanicInTheJobReadsAsAJoinError) {
    runtime::Runtime runtime(1);
    const struct {
        bool throws;
        std::string error;
    } cases[] = {
        {true, "spawn_blocking join error: blocking job panicked: tensor shape mismatch"},
        {false, "model cannot run"},
    };
    for (const auto& c : cases) {
        auto vectors = embed_texts_blocking(runtime, std::make_shared<ThrowingEmbedder>(c.throws),
                                            {"a text"}, 16);
        ASSERT_FALSE(vectors);
        EXPECT_EQ(vectors.error().message(), c.error);
    }
    runtime.shutdown();
}

}  // namespace
}  // namespace app_lib::indexer
