// The cross-encoder on files of its published layout, served by the loopback
// hub under its repository id and loaded through the program's own download
// client and loader: the config.json with its single label and 8194 positions,
// the classifier's weights beside the "roberta." encoder, and the XLM-R
// tokenizer.json whose own 8192-token limit the loader replaces.
#include <gtest/gtest.h>

#include "hub/model_hub.h"
#include "ml/bert_config.h"
#include "semantic/reranker/reranker.h"
#include "support/hub_server.h"
#include "support/published_model_files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace app_lib::semantic::reranker {
namespace {

const test::PublishedRepository& kRepository = test::bge_reranker_repository();

TEST(PublishedReranker, ConfigAndTableAreThoseOfTheHubFiles) {
    auto config = ml::parse_bert_config(kRepository.config_json);
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(config->num_labels, 1u);  // from id2label: the file has no num_labels
    EXPECT_EQ(config->pad_token_id, 1u);
    EXPECT_EQ(config->max_position_embeddings, 8194u);
    EXPECT_EQ(config->type_vocab_size, 1u);
    EXPECT_EQ(config->hidden_size, 1024u);
    EXPECT_EQ(config->num_hidden_layers, 24u);
    EXPECT_FLOAT_EQ(config->layer_norm_eps, 1e-5f);
    // The table at the published shape fills the 2.27 GB of F32 the hub lists.
    const auto table = test::encoder_tensors(*config, test::bge_reranker_layout());
    EXPECT_EQ(std::lround(static_cast<double>(test::stored_bytes(table)) / 1e7), 227);
    EXPECT_EQ(kRepository.repo, kRerankerRepo);
}

TEST(PublishedReranker, ScoresThroughTheHubWithTheLoadersOwnLimits) {
    test::TempDir files, models;
    const auto tokenizer = test::bge_reranker_tokenizer();
    // Scaled down but for the positions and the vocabulary the tokenizer sets.
    const auto config =
        test::published_config(kRepository, {{"vocab_size", tokenizer["model"]["vocab"].size()},
                                             {"hidden_size", 32},
                                             {"num_hidden_layers", 2},
                                             {"num_attention_heads", 2},
                                             {"intermediate_size", 64}});
    const auto shape = ml::parse_bert_config(config.dump()).value();
    ASSERT_TRUE(test::write_hub_folder(
        files.path(), config, tokenizer, "model.safetensors",
        test::encoder_tensors(shape, test::bge_reranker_layout()).materialize(3)));
    test::HubServer server;
    test::ScopedEnv endpoint(hub::kEndpointEnvVar, server.endpoint());
    server.serve_folder(std::string(kRepository.repo), std::string(kRepository.revision),
                        std::string(40, 'b'), files.path());

    auto model = load_reranker_model(models.path(), true);
    ASSERT_TRUE(model) << model.error().message();
    EXPECT_EQ(model->pad_id, 1u);
    EXPECT_EQ(model->tokenizer.truncation()->max_length, kMaxPairTokens);

    std::string long_passage;
    for (int i = 0; i < 400; ++i) long_passage += "the river ";
    const std::vector<std::string> passages = {"a dog", long_passage, "ein Hund im Fluss"};
    const RerankerState state = new_reranker_state(models.path(), true, "balanced");
    const auto scores = score_with_reranker(state, "dog in a river", passages);
    ASSERT_TRUE(scores);
    ASSERT_EQ(scores->size(), passages.size());
    for (float score : *scores) {
        EXPECT_GT(score, 0.0f);
        EXPECT_LT(score, 1.0f);
    }
}

}  // namespace
}  // namespace app_lib::semantic::reranker
