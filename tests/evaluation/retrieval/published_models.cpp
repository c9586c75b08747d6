/*
 * Builds two model folders with random weights and serves them from a loopback hub that the
 * download client is pointed at through an environment variable. The constructor writes and
 * publishes both folders, and load_text_embedder later pulls the embedder back through the default
 * loader.
 */
#include "evaluation/retrieval/published_models.h"

#include <gtest/gtest.h>

#include <string>

#include "hub/model_hub.h"
#include "ml/bert_config.h"
#include "support/published_model_files.h"

namespace app_lib::test::retrieval {
namespace {

// Writes the repository's files with `changes` merged over its published
// config.json (the vocabulary always that of `tokenizer`) and serves them.
void serve(HubServer& server, const TempDir& files, const PublishedRepository& repository,
           const EncoderLayout& layout, const nlohmann::ordered_json& tokenizer,
           nlohmann::ordered_json changes, char commit) {
    // The tensor shapes are derived from this config, so the size is counted from the very
    // tokenizer that is written beside them and replaces one given in changes.
    changes["vocab_size"] = tokenizer["model"]["vocab"].size();
    const auto config = published_config(repository, changes);
    const auto shape = ml::parse_bert_config(config.dump());
    ASSERT_TRUE(shape) << shape.error().message();
    ASSERT_TRUE(write_hub_folder(files.path(), config, tokenizer, "model.safetensors",
                                 encoder_tensors(*shape, layout).materialize(11)));
    server.serve_folder(std::string(repository.repo), std::string(repository.revision),
                        std::string(40, commit), files.path());
}

}  // namespace

// endpoint_ reads server_.endpoint(), so server_ must stay declared before it; the folders are
// declared first and therefore outlive the server.
PublishedModelHub::PublishedModelHub() : endpoint_(hub::kEndpointEnvVar, server_.endpoint()) {
    serve(server_, embedder_files_, minilm_repository(), minilm_layout(), minilm_tokenizer(), {},
          'a');
    serve(server_, reranker_files_, bge_reranker_repository(), bge_reranker_layout(),
          bge_reranker_tokenizer(),
          {{"hidden_size", 64},
           {"num_hidden_layers", 2},
           {"num_attention_heads", 4},
           {"intermediate_size", 128}},
          'b');
}

Result<semantic::embedder::EmbedderHandle> PublishedModelHub::load_text_embedder(
    const std::filesystem::path& models_dir) const {
    auto embedder = semantic::embedder::load_default_embedder(models_dir, true);
    if (!embedder) return fail(embedder.error());
    return semantic::embedder::make_embedder_handle(std::move(*embedder));
}

}  // namespace app_lib::test::retrieval
