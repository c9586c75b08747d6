// The indexing's batch embedding on a thread of its own: an embedder that
// throws is told apart from its own failure, and the thread is lowered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "indexer/embedding_step.h"
#include "platform/thread_priority.h"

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
    const struct {
        bool throws;
        std::string error;
    } cases[] = {
        {true, "batch embedding panicked: tensor shape mismatch"},
        {false, "model cannot run"},
    };
    for (const auto& c : cases) {
        auto vectors =
            embed_texts_blocking(std::make_shared<ThrowingEmbedder>(c.throws), {"a text"}, 16);
        ASSERT_FALSE(vectors);
        EXPECT_EQ(vectors.error().message(), c.error);
    }
}

// The batch runs as background work of its own: on another thread than the
// caller's, lowered, and the caller keeps its priority.
TEST(EmbeddingJoin, TheBatchIsEmbeddedOnALoweredThreadOfItsOwn) {
    class PriorityRecordingEmbedder final : public semantic::TextEmbedder {
      public:
        Result<semantic::embedder::BatchEmbeddings> embed_texts(std::span<const std::string>,
                                                                std::size_t) override {
            thread = std::this_thread::get_id();
            priority = platform::this_thread_priority();
            return semantic::embedder::BatchEmbeddings{};
        }
        std::thread::id thread;
        platform::ThreadPriority priority;
    };
    auto embedder = std::make_shared<PriorityRecordingEmbedder>();
    const int caller_nice = platform::this_thread_priority().nice;
    ASSERT_TRUE(embed_texts_blocking(embedder, {"a text"}, 16));
    EXPECT_NE(embedder->thread, std::this_thread::get_id());
    EXPECT_TRUE(embedder->priority.lowered());
    EXPECT_TRUE(embedder->priority.idle_io);
    EXPECT_EQ(platform::this_thread_priority().nice, caller_nice);
}

}  // namespace
}  // namespace app_lib::indexer
