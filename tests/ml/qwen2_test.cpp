// The Qwen2 decoder over hub safetensors weights against the logits of an
// independent PyTorch implementation (tools/ml/make_decoder_references.py), its
// key/value cache across steps, and the configurations it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ml/cpu_features.h"
#include "ml/qwen2.h"
#include "support/decoder_folder.h"
#include "support/temp_dir.h"

namespace app_lib::ml {
namespace {

using testing::HasSubstr;

// float32 against the float64 reference, through two layers.
constexpr float kTolerance = 2e-4f;

// The bool parameter picks the kernels: true forces the scalar ones, so each TEST_P of this
// fixture runs on both paths against the same reference logits.
class Qwen2Reference : public testing::TestWithParam<bool> {
  protected:
    void SetUp() override { force_scalar_kernels(GetParam()); }
    // Passing false whatever the parameter was keeps a scalar run from carrying over into tests
    // that follow in the same process.
    void TearDown() override { force_scalar_kernels(false); }

    // EXPECT_TRUE stands here because the ASSERT macros need a void function. The model is moved
    // out, so the calling test owns it.
    Qwen2Model load(const std::filesystem::path& folder) {
        auto model = test::load_decoder_folder(folder);
        EXPECT_TRUE(model) << model.error().message();
        return std::move(*model);
    }

    const test::DecoderReference reference_ = test::read_decoder_reference();
};

// forward() yields the logits of the last token in its run: the whole prompt is compared with
// logits.back(), the single token t with logits[t] and a head of five tokens with logits[4].
TEST_P(Qwen2Reference, PromptThenSingleTokensMatchTheReferenceAtEveryPosition) {
    Qwen2Model model = load(reference_.folder);
    const auto& prompt = reference_.prompt;
    auto logits = model.forward(prompt, 0);
    ASSERT_TRUE(logits) << logits.error().message();
    test::expect_logits_near(*logits, reference_.logits.back(), kTolerance);
    EXPECT_EQ(model.cached_positions(), prompt.size());

    // The same tokens one step at a time, after forgetting the prompt.
    model.clear_cache();
    EXPECT_EQ(model.cached_positions(), 0u);
    // t is both the token's index and the number of positions already cached, so each step
    // continues where the last one ended.
    for (size_t t = 0; t < prompt.size(); ++t) {
        auto step = model.forward(std::span(prompt).subspan(t, 1), t);
        ASSERT_TRUE(step) << step.error().message();
        test::expect_logits_near(*step, reference_.logits[t], kTolerance);
    }

    // A part of the prompt, then the rest in one run at its position.
    const auto head = std::span(prompt).first(5), rest = std::span(prompt).subspan(5);
    // Running from position 0 replaces the prompt that the loop left in the cache. The head fills
    // positions 0 to 4, hence the 5 passed with the rest.
    ASSERT_TRUE(model.forward(head, 0));
    test::expect_logits_near(*model.forward(rest, 5), reference_.logits.back(), kTolerance);

    // A step at position 0 starts afresh without clearing.
    test::expect_logits_near(*model.forward(head, 0), reference_.logits[4], kTolerance);
    EXPECT_EQ(model.cached_positions(), 5u);
}

TEST_P(Qwen2Reference, ShardedWeightsLoadAsOneFile) {
    test::TempDir temp;
    auto tensors = test::read_tensors(reference_.folder / "model.safetensors");
    ASSERT_TRUE(tensors) << tensors.error().message();
    auto config = test::read_decoder_config(reference_.folder);
    ASSERT_TRUE(config);
    ASSERT_TRUE(test::write_decoder_folder(temp.path(), *config, *tensors, 3));
    // The index shows that the weights were really written as shards; a single file would only
    // repeat the test above.
    EXPECT_TRUE(std::filesystem::exists(temp.path() / "model.safetensors.index.json"));
    Qwen2Model model = load(temp.path());
    test::expect_logits_near(*model.forward(reference_.prompt, 0), reference_.logits.back(),
                             kTolerance);
}

INSTANTIATE_TEST_SUITE_P(KernelPaths, Qwen2Reference, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Scalar" : "Vectorised"; });

TEST(Qwen2Model, RefusedStepsLeaveTheCacheAsItWas) {
    const auto reference = test::read_decoder_reference();
    auto model = test::load_decoder_folder(reference.folder);
    ASSERT_TRUE(model) << model.error().message();
    const auto& prompt = reference.prompt;
    const size_t context = model->config().max_position_embeddings;  // 40
    ASSERT_TRUE(model->forward(std::span(prompt).first(6), 0));

    // Valid ids are 0 to vocab_size - 1, so vocab_size itself is the smallest id to refuse.
    const uint32_t outside = static_cast<uint32_t>(model->config().vocab_size);
    const std::vector<uint32_t> one = {prompt[6]}, three = {1, 2, 3}, bad_id = {outside};
    // A run covers position to position + size - 1, and 39 is the last usable position. One token
    // at 40 starts past the end; three at 38 reach 40, though the first two would fit. At
    // SIZE_MAX, position plus one wraps to 0, so a limit tested on that sum alone would let the
    // step through.
    struct Case {
        std::span<const uint32_t> tokens;
        size_t position;
        std::string message;
    } cases[] = {
        {{}, 6, "no tokens to run"},
        {one, context, "positions 40 to 40 run past the context length of 40"},
        {three, context - 2, "positions 38 to 40 run past the context length of 40"},
        {one, SIZE_MAX, "run past the context length"},
        {bad_id, 6, "token id 64 is outside the vocabulary of 64 entries"},
    };
    // The cases share one model, so a refused step that dropped or added a position would show in
    // the count of 6 at once.
    for (const Case& c : cases) {
        auto refused = model->forward(c.tokens, c.position);
        ASSERT_FALSE(refused) << c.message;
        EXPECT_THAT(refused.error().message(), HasSubstr(c.message));
        EXPECT_EQ(model->cached_positions(), 6u);
    }
    // The sequence goes on as if nothing had happened.
    test::expect_logits_near(*model->forward(one, 6), reference.logits[6], kTolerance);
    // The last position of the context is still usable.
    EXPECT_TRUE(model->forward(one, context - 1));
}

TEST(Qwen2Config, RefusesWhatTheForwardStepCannotRun) {
    const std::string base =
        R"("vocab_size": 64, "intermediate_size": 80, "num_hidden_layers": 2,
           "max_position_embeddings": 40)";
    // Each entry breaks one rule. 6 heads are not a multiple of 4 key/value heads; 50 / 6 leaves 2
    // over; 30 / 6 gives heads of 5, and rotary embeddings turn values in pairs, so the size must
    // be even. The valid 48 / 6 gives 8.
    const struct {
        std::string fields, message;
    } cases[] = {
        {R"("hidden_size": 48, "num_attention_heads": 0)", "the head count is 0"},
        {R"("hidden_size": 48, "num_attention_heads": 6, "num_key_value_heads": 0)",
         "the key/value head count is 0"},
        {R"("hidden_size": 48, "num_attention_heads": 6, "num_key_value_heads": 4)",
         "the key/value head count 4 does not divide the head count 6"},
        {R"("hidden_size": 50, "num_attention_heads": 6)",
         "the hidden size 50 is not a whole number of 6 heads"},
        {R"("hidden_size": 30, "num_attention_heads": 6)", "the head size 5 is odd"},
        {R"("hidden_size": 48, "num_attention_heads": 6, "hidden_act": "gelu")",
         "hidden_act \"gelu\" is not supported"},
        {R"("hidden_size": 48, "num_attention_heads": 6, "rope_theta": -1)",
         "rope_theta in config.json is not a positive number"},
        {R"("num_attention_heads": 6)", "config.json has no hidden_size"},
    };
    for (const auto& c : cases) {
        auto config = parse_qwen2_config("{" + base + ", " + c.fields + "}");
        ASSERT_FALSE(config) << c.message;
        EXPECT_THAT(config.error().message(), HasSubstr(c.message));
    }
    // With the optional fields left out, the key/value head count follows the 6 heads, so every
    // head has its own keys and values.
    auto config =
        parse_qwen2_config("{" + base + R"(, "hidden_size": 48, "num_attention_heads": 6})");
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(config->num_key_value_heads, 6u);
    EXPECT_EQ(config->rope_theta, 10000.0f);
    EXPECT_FALSE(config->tie_word_embeddings);
}

}  // namespace
}  // namespace app_lib::ml
