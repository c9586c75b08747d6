// The default text embedder on files of its published layout, served by the
// loopback hub under its repository id and loaded through the program's own
// download client and loader: the 2021 config.json, a model.safetensors with
// the position buffer and the pooler beside the encoder, and a tokenizer.json
// that pads and cuts every text to 128 tokens itself.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "hub/model_hub.h"
#include "ml/bert_config.h"
#include "semantic/embedder/embedder.h"
#include "semantic/embedder/embedding.h"
#include "support/hub_server.h"
#include "support/published_model_files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace app_lib::semantic::embedder {
namespace {

namespace fs = std::filesystem;

const test::PublishedRepository& kRepository = test::minilm_repository();

TEST(PublishedEmbedder, ConfigAndTableAreThoseOfTheHubFiles) {
    auto config = ml::parse_bert_config(kRepository.config_json);
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(config->vocab_size, 250037u);
    EXPECT_EQ(config->hidden_size, 384u);
    EXPECT_EQ(config->num_hidden_layers, 12u);
    EXPECT_EQ(config->num_attention_heads, 12u);
    EXPECT_EQ(config->intermediate_size, 1536u);
    EXPECT_EQ(config->max_position_embeddings, 512u);
    EXPECT_EQ(config->type_vocab_size, 2u);
    EXPECT_EQ(config->hidden_act, ml::HiddenActivation::GeluErf);
    EXPECT_FLOAT_EQ(config->layer_norm_eps, 1e-12f);
    // Every tensor of the table at the published shape fills the 471 MB the hub lists.
    const auto table = test::encoder_tensors(*config, test::minilm_layout());
    EXPECT_EQ(std::lround(static_cast<double>(test::stored_bytes(table)) / 1e6), 471);
    EXPECT_EQ(kRepository.repo, kDefaultModelRepo);
}

class PublishedEmbedderTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        files_ = new test::TempDir;
        // The published shape but for the vocabulary, which the small tokenizer sets.
        const auto tokenizer = test::minilm_tokenizer();
        const size_t vocab = tokenizer["model"]["vocab"].size();
        const auto config = test::published_config(kRepository, {{"vocab_size", vocab}});
        const auto shape = ml::parse_bert_config(config.dump()).value();
        ASSERT_TRUE(test::write_hub_folder(
            files_->path(), config, tokenizer, "model.safetensors",
            test::encoder_tensors(shape, test::minilm_layout()).materialize(7)));
    }
    static void TearDownTestSuite() { delete files_; }

    void SetUp() override {
        server_.serve_folder(std::string(kRepository.repo), std::string(kRepository.revision),
                             std::string(40, 'a'), files_->path());
    }

    static test::TempDir* files_;
    test::TempDir models_;
    test::HubServer server_;
    test::ScopedEnv endpoint_{hub::kEndpointEnvVar, server_.endpoint()};
};

test::TempDir* PublishedEmbedderTest::files_ = nullptr;

double norm(const Embedding& vector) {
    double squares = 0;
    for (float value : vector) squares += double(value) * value;
    return std::sqrt(squares);
}

TEST_F(PublishedEmbedderTest, LoadsThroughTheHubAndEmbedsWhateverTheFilePadsTo) {
    auto embedder = load_default_embedder(models_.path(), true);
    ASSERT_TRUE(embedder) << embedder.error().message();
    EXPECT_EQ(embedder->dimension, 384u);
    // The file's own truncation (128 tokens) stands: it is shorter than the 512 positions.
    ASSERT_TRUE(embedder->tokenizer.truncation());
    EXPECT_EQ(embedder->tokenizer.truncation()->max_length, 128u);

    std::string long_text;
    for (int i = 0; i < 200; ++i) long_text += "Sie sah die Stadt ";
    const std::vector<std::string> texts = {"ein Hund", "the river bank at night", long_text};
    const auto batch = embed_batch(*embedder, texts);
    ASSERT_EQ(batch.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        ASSERT_TRUE(batch[i]) << batch[i].error().message();
        EXPECT_EQ(batch[i]->size(), 384u);
        EXPECT_NEAR(norm(*batch[i]), 1.0, 1e-5);
        // The padding to 128 that every encoding carries changes no vector.
        const auto alone = embed_text(*embedder, texts[i]);
        ASSERT_TRUE(alone);
        for (size_t d = 0; d < alone->size(); ++d) ASSERT_NEAR((*alone)[d], (*batch[i])[d], 1e-5);
    }
    for (const std::string_view file : kRepository.files) {
        EXPECT_TRUE(
            fs::exists(models_.path() /
                       "models--sentence-transformers--paraphrase-multilingual-MiniLM-L12-v2" /
                       "snapshots" / std::string(40, 'a') / file))
            << file;
    }
}

// The air-gapped placement the README describes: the files copied by hand
// into the cache layout load with no server to ask.
TEST_F(PublishedEmbedderTest, FilesPlacedByHandInTheCacheLoadWithoutAServer) {
    const std::string commit(40, '0');
    const fs::path repo =
        models_.path() / "models--sentence-transformers--paraphrase-multilingual-MiniLM-L12-v2";
    fs::create_directories(repo / "refs");
    std::ofstream(repo / "refs" / "main") << commit;
    fs::create_directories(repo / "snapshots" / commit);
    for (const std::string_view file : kRepository.files) {
        fs::copy_file(files_->path() / file, repo / "snapshots" / commit / file);
    }
    server_.set_reachable(false);
    auto embedder = load_default_embedder(models_.path(), true);
    ASSERT_TRUE(embedder) << embedder.error().message();
    EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace app_lib::semantic::embedder
