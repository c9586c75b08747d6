// The vector fill as the application runs it, over chunks stored without
// vectors in a real database: its progress records, the model's batch buffers
// given back at its end, a pause that holds it and a stop that ends it with
// its batches saved, and a pass held back by the app mode that the queue
// worker runs again once the mode allows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "index_queue/queue_worker.h"
#include "index_queue/vector_fill.h"
#include "semantic/vector_store/vector_file.h"
#include "support/eventually.h"
#include "support/fake_text_embedder.h"
#include "support/queue_clock.h"
#include "support/recording_app.h"

namespace app_lib::index_queue {
namespace {

using indexer::IndexingControl;
using test::eventually;

constexpr std::size_t kDimension = 16;

class VectorFillTest : public testing::Test {
  protected:
    void SetUp() override {
        auto& pipeline = *state().pipeline;
        pipeline.embedder.set(embedder_);
        // Each record here is one the pass reports, none a repeat.
        pipeline.limits.progress_every = std::chrono::hours(1);
    }

    app::AppState& state() { return app_.state(); }
    // A file of `chunks` chunks stored without vectors, as a run without a model leaves it.
    void add_file(const std::string& path, int chunks) {
        std::vector<db::ChunkRow> rows;
        for (int i = 0; i < chunks; ++i)
            rows.push_back(test::make_chunk(i, fmt::format("{} part {}", path, i)));
        ASSERT_TRUE(state().db->store_file_with_chunks(test::make_file(path), rows));
    }
    std::size_t vectors() {
        return state().pipeline->vector_store->read([](const auto& store) { return store.size(); });
    }
    std::size_t vectors_on_disk() {
        auto loaded =
            semantic::vector_store::load_vector_store(app_.vectors_path(), test::test_key());
        return loaded ? loaded->size() : 0;
    }
    std::vector<indexer::IndexingProgress> reports(std::string_view stage) {
        std::vector<indexer::IndexingProgress> out;
        for (const auto& progress : app_.app->progress())
            if (progress.stage == stage) out.push_back(progress);
        return out;
    }

    test::TestApp app_{kDimension};
    std::shared_ptr<test::FakeTextEmbedder> model_ =
        std::make_shared<test::FakeTextEmbedder>(kDimension);
    std::shared_ptr<test::GatedTextEmbedder> embedder_ =
        std::make_shared<test::GatedTextEmbedder>(model_);
};

TEST_F(VectorFillTest, APassReportsItsFilesChunksAndTimeLeftAndEndsComplete) {
    add_file("/docs/long.txt", 100);
    add_file("/docs/a.txt", 1);
    add_file("/docs/b.txt", 1);
    auto outcome = state().vector_fill->fill_now();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->added, 102u);

    const auto embedding = reports("embedding");
    ASSERT_EQ(embedding.size(), 2u);  // batches of 64 and 38
    EXPECT_EQ(embedding[0].files_total, 3u);
    EXPECT_EQ(embedding[0].files_processed, 0u);
    EXPECT_EQ(embedding[0].current_file, "Generating embeddings (0 of 102 chunks)...");
    EXPECT_EQ(embedding[1].current_file, "Generating embeddings (64 of 102 chunks)...");
    EXPECT_EQ(embedding[1].embeddings_created, 64u);
    const auto complete = app_.app->progress().back();
    EXPECT_EQ(complete.stage, "complete");
    EXPECT_EQ(complete.files_processed, 3u);
    EXPECT_EQ(complete.embeddings_created, 102u);
    EXPECT_EQ(state().pipeline->last_progress->get()->stage, "complete");
    EXPECT_EQ(vectors_on_disk(), 102u);
    // What the batches kept for the next goes once the pass ends.
    EXPECT_EQ(model_->batch_buffers_released.load(), 1u);

    // Nothing left: the next pass reports nothing.
    app_.app->clear_events();
    ASSERT_TRUE(state().vector_fill->fill_now());
    EXPECT_TRUE(app_.app->progress().empty());
}

TEST_F(VectorFillTest, APauseHoldsThePassAndAStopEndsItWithItsBatchesSaved) {
    add_file("/docs/long.txt", 200);
    state().pipeline->indexing_control->store(IndexingControl::pause);
    embedder_->gated = true;
    auto pass = std::async(std::launch::async, [&] { return state().vector_fill->fill_now(); });
    ASSERT_TRUE(app_.app->wait_for_stage("paused"));
    EXPECT_EQ(vectors(), 0u);

    state().pipeline->indexing_control->store(IndexingControl::run);
    embedder_->entered.acquire();  // the first batch is being embedded
    embedder_->let_go.release();
    embedder_->entered.acquire();  // and the second
    state().pipeline->indexing_control->store(IndexingControl::stop);
    embedder_->let_go.release();
    auto outcome = pass.get();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->ended_early);
    EXPECT_EQ(outcome->added, 128u);
    EXPECT_EQ(vectors_on_disk(), 128u);
    EXPECT_THAT(reports("embedding"),
                testing::Contains(testing::Field(&indexer::IndexingProgress::current_file,
                                                 std::optional<std::string>("Resuming..."))));
    EXPECT_TRUE(reports("complete").empty());
}

TEST_F(VectorFillTest, APassHeldBackByTheModeRunsAgainWhenTheQueueWorkerIsIdle) {
    add_file("/docs/a.txt", 3);
    state().app_mode->store(tasks::AppMode::performance);
    auto outcome = state().vector_fill->fill_now();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->ended_early);
    EXPECT_EQ(vectors(), 0u);

    test::TestQueueClock clock(0);
    auto worker = app_.start_queue_worker({.clock = &clock});
    ASSERT_TRUE(clock.wait_for_worker_round(*state().index_queue));
    EXPECT_EQ(vectors(), 0u);  // still held back: the mode is not `active`
    state().app_mode->store(tasks::AppMode::active);
    state().index_queue->wake();  // as the mode switch does
    EXPECT_TRUE(eventually([&] { return vectors() == 3; }));
}

}  // namespace
}  // namespace app_lib::index_queue
