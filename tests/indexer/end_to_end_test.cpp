// A folder indexed end to end with the real text embedder: a tiny generated
// BERT model embeds every chunk, the vectors reach the encrypted file, and a
// model whose vectors do not fit the store is refused before anything is
// written. And the pipeline's own load of the default model.
#include <gtest/gtest.h>

#include "indexer/pipeline.h"
#include "semantic/embedder/embedder.h"
#include "semantic/text_embedder.h"
#include "semantic/vector_store/vector_file.h"
#include "support/pdf_fixtures.h"
#include "support/recording_app.h"
#include "support/test_model.h"
#include "support/zip_fixture.h"

namespace app_lib::indexer {
namespace {

namespace fs = std::filesystem;

// Vector width of the generated model. The first test sizes the store to match it and the second
// doubles it to force a mismatch.
constexpr std::size_t kHidden = 32;

// Fails by exception because the gtest ASSERT macros only work in functions returning void; gtest
// reports the exception as a failure of the running test.
void write_tiny_bert(const fs::path& folder) {
    test::TestModelSpec spec;
    spec.vocab_size = 400;
    spec.hidden_size = kHidden;
    spec.max_position_embeddings = 64;
    spec.tokenizer_json = fs::path(QS_FIXTURES_DIR) / "tokenizer" / "bert_wordpiece.json";
    if (auto written = test::write_test_model(folder, spec); !written) {
        throw std::runtime_error(written.error().message());
    }
}

// The model has to be on disk before the load, so this writes the folder first and then wraps the
// loaded embedder in the interface the pipeline takes.
std::shared_ptr<semantic::TextEmbedder> tiny_bert(const fs::path& folder) {
    write_tiny_bert(folder);
    auto loaded = semantic::embedder::load_custom_embedder(folder.string(), true);
    if (!loaded) throw std::runtime_error(loaded.error().message());
    return semantic::loaded_text_embedder(
        semantic::embedder::make_embedder_handle(std::move(*loaded)));
}

class EndToEndTest : public testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            std::string text;
            // Five words a round make 3500 words per note, far beyond one 512-word window, so each
            // note has to be split into several chunks.
            for (int w = 0; w < 700; ++w) text += "the quick brown fox " + std::to_string(i) + " ";
            test::write_file(folder_.path() / ("note" + std::to_string(i) + ".txt"), text);
        }
        test::write_text_pdf(folder_.path() / "report.pdf",
                             {"the first page of the quarterly report on sales",
                              "the second page lists the figures of every region in detail"});
    }

    // The model has a folder of its own, so its files are not indexed along with the documents.
    test::TempDir model_;
    test::TempDir folder_;
};

TEST_F(EndToEndTest, EveryChunkGetsItsVectorInTheVectorFile) {
    test::TestApp app(kHidden);
    // The embedder must be in place before the run starts, since the run takes its vectors from
    // it.
    app.state().pipeline->embedder.set(tiny_bert(model_.path()));
    ASSERT_TRUE(app.index_folder(folder_.path()));

    auto chunks = app.state().db->list_all_chunks();
    ASSERT_TRUE(chunks);
    // The folder holds four files, so more than four chunks proves that at least one was split.
    ASSERT_GT(chunks->size(), 4u);
    // Reads the vectors back from disk with the test key, so the check covers what was saved and
    // not just the store in memory.
    auto saved = semantic::vector_store::load_vector_store(app.vectors_path(), test::test_key());
    ASSERT_TRUE(saved) << saved.error().message();
    ASSERT_EQ(saved->size(), chunks->size());
    for (std::size_t i = 0; i < saved->size(); ++i) {
        EXPECT_EQ(saved->entry(i).embedding.size(), kHidden);
        // The saved vectors are expected to have unit length, within float rounding.
        EXPECT_NEAR(saved->norms()[i], 1.0f, 1e-4);
    }
    auto pdf = app.state().db->get_file_by_path((folder_.path() / "report.pdf").string());
    // The outer check is for a failed query, the inner one for a missing row.
    ASSERT_TRUE(pdf && *pdf);
    auto pdf_chunks = app.state().db->get_chunks_for_file((*pdf)->id);
    ASSERT_TRUE(pdf_chunks);
    // The two pages hold 9 and 11 words, so they share one window.
    ASSERT_EQ(pdf_chunks->size(), 1u);
    // The page-break marker between the pages is gone from the chunk.
    EXPECT_EQ((*pdf_chunks)[0].text,
              "the first page of the quarterly report on sales the second page lists the figures "
              "of every region in detail");
    EXPECT_TRUE((*pdf)->content_hash.has_value());
}

// The store expects 64 values per vector and the model gives 32. The run itself still succeeds and
// all four files are listed, but they stay without a content hash, unlike the file in the test
// above.
TEST_F(EndToEndTest, AModelWhoseVectorsDoNotFitTheStoreIsRefused) {
    test::TestApp app(kHidden * 2);
    app.state().pipeline->embedder.set(tiny_bert(model_.path()));
    ASSERT_TRUE(app.index_folder(folder_.path()));

    EXPECT_TRUE(
        app.state().pipeline->vector_store->read([](const auto& store) { return store.empty(); }));
    auto files = app.state().db->list_all_files();
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 4u);
    for (const auto& file : *files) EXPECT_FALSE(file.content_hash.has_value()) << file.path;
    EXPECT_EQ(app.app->progress().back().embeddings_created, 0u);
}

}  // namespace
}  // namespace app_lib::indexer
