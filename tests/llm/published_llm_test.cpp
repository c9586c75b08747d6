// The registry's language models on files of their published layouts, served
// by the loopback hub under the registry's repositories and loaded through the
// program's own client and loaders: Qwen2.5-0.5B-Instruct's BF16 safetensors
// with a tied output and its config.json, and the 3B and 7B GGUF files in
// llama.cpp's Q4_K_M mix with the full metadata of its qwen2 conversion, each
// with the Qwen2.5 tokenizer and its 22 added tokens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "hub/model_hub.h"
#include "llm/llm_state.h"
#include "llm/one_shot.h"
#include "llm/registry.h"
#include "ml/qwen2_config.h"
#include "support/hub_server.h"
#include "support/published_model_files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_decoder.h"

namespace app_lib::llm {
namespace {

namespace fs = std::filesystem;

const std::string kCommit(40, '5');

double megabytes(const test::TensorTable& table) {
    return static_cast<double>(test::stored_bytes(table)) / 1e6;
}

TEST(PublishedLlm, ConfigAndTablesAreThoseOfTheHubFiles) {
    const test::PublishedRepository& repository = test::qwen_half_b_repository();
    auto config = ml::parse_qwen2_config(repository.config_json);
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_TRUE(config->tie_word_embeddings);
    EXPECT_EQ(config->num_key_value_heads, 2u);
    EXPECT_FLOAT_EQ(config->rope_theta, 1e6f);
    EXPECT_FLOAT_EQ(config->rms_norm_eps, 1e-6f);
    EXPECT_EQ(repository.repo, find_llm_model("qwen2.5-0.5b")->repo_id);

    // The BF16 safetensors fill the 988 MB the hub lists; the GGUF files come
    // within a tenth of the registry's download sizes.
    test::TestDecoderSpec half_b;
    half_b.config = *config;
    half_b.matrix_dtype = half_b.value_down_dtype = half_b.embedding_dtype = ml::DType::BF16;
    EXPECT_EQ(std::lround(megabytes(test::decoder_tensor_table(half_b))), 988);
    for (const auto& [id, spec] : {std::pair{"qwen2.5-3b-q4", test::decoder_3b_shape()},
                                   std::pair{"qwen2.5-7b-q4", test::decoder_7b_shape()}}) {
        const double size_mb = find_llm_model(id)->size_mb;
        EXPECT_NEAR(megabytes(test::decoder_tensor_table(spec)), size_mb, size_mb / 10) << id;
    }
}

// The published shapes scaled down to whole 256-element blocks, the head size
// kept at 128.
ml::Qwen2Config scaled(ml::Qwen2Config config, size_t vocab_size) {
    config.vocab_size = vocab_size;
    config.hidden_size = 256;
    config.intermediate_size = 512;
    config.num_hidden_layers = 8;
    config.num_attention_heads = 2;
    config.num_key_value_heads = config.tie_word_embeddings ? 1 : 2;
    config.max_position_embeddings = 4096;
    return config;
}

class PublishedLlmTest : public testing::Test {
  protected:
    PublishedLlmTest() : tokenizer_(test::qwen_tokenizer()) {
        vocab_size_ = tokenizer_["model"]["vocab"].size() + test::qwen_added_tokens().size();
    }

    void serve_tokenizer(const std::string& repo) {
        server_.serve_file(repo, "main", kCommit, "tokenizer.json", tokenizer_.dump());
    }

    void expect_generates(const std::string& id) {
        const LlmState state = new_llm_state(models_.path(), true, "balanced");
        auto loaded = load_llm_by_id(state, id);
        ASSERT_TRUE(loaded) << id << ": " << loaded.error().message();
        EXPECT_EQ(loaded_llm_model_id(state), id);
        auto reply = generate_completion(state, "Hello");
        EXPECT_TRUE(reply) << id << ": " << reply.error().message();
    }

    nlohmann::ordered_json tokenizer_;
    size_t vocab_size_ = 0;
    test::TempDir files_, models_;
    test::HubServer server_;
    test::ScopedEnv endpoint_{hub::kEndpointEnvVar, server_.endpoint()};
};

TEST_F(PublishedLlmTest, TheSafetensorsModelLoadsFromBf16WithATiedOutput) {
    test::TestDecoderSpec spec;
    spec.config = scaled(ml::parse_qwen2_config(test::qwen_half_b_repository().config_json).value(),
                         vocab_size_);
    spec.config.num_attention_heads = 4;
    spec.config.num_key_value_heads = 2;  // 64-wide heads, as published
    spec.matrix_dtype = spec.value_down_dtype = spec.embedding_dtype = ml::DType::BF16;
    const auto tensors =
        test::renamed_to_hub(test::random_decoder_tensors(spec), spec.config.num_hidden_layers);
    ASSERT_TRUE(std::ranges::none_of(
        tensors, [](const test::NamedTensor& t) { return t.name == "lm_head.weight"; }));
    ASSERT_TRUE(test::write_decoder_folder(files_.path(), spec.config, tensors));
    std::ofstream(files_.path() / "tokenizer.json") << tokenizer_.dump();
    server_.serve_folder(std::string(test::qwen_half_b_repository().repo), "main", kCommit,
                         files_.path());
    expect_generates("qwen2.5-0.5b");
}

TEST_F(PublishedLlmTest, TheGgufModelsLoadFromTheirQ4KMMixAndFullMetadata) {
    for (const auto& [id, published] : {std::pair{"qwen2.5-3b-q4", test::decoder_3b_shape()},
                                        std::pair{"qwen2.5-7b-q4", test::decoder_7b_shape()}}) {
        SCOPED_TRACE(id);
        test::TestDecoderSpec spec = published;
        spec.config = scaled(published.config, vocab_size_);
        const LlmModelSpec& entry = *find_llm_model(id);
        const fs::path gguf = files_.path() / std::string(*entry.gguf_filename);
        ASSERT_TRUE(test::write_decoder_gguf(gguf, spec.config, test::random_decoder_tensors(spec),
                                             tokenizer_));
        std::ifstream in(gguf, std::ios::binary);
        server_.serve_file(std::string(entry.repo_id), "main", kCommit,
                           std::string(*entry.gguf_filename),
                           std::string(std::istreambuf_iterator<char>(in), {}));
        serve_tokenizer(std::string(*entry.tokenizer_repo_id));
        expect_generates(id);
    }
}

}  // namespace
}  // namespace app_lib::llm
