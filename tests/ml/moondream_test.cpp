// Moondream 2 (vision encoder, projection and Phi decoder with its cache)
// against the outputs of an independent PyTorch implementation
// (tools/ml/make_captioner_references.py), and its refusals of weight files
// and inputs it cannot take.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ml/cpu_features.h"
#include "ml/moondream.h"
#include "support/decoder_folder.h"
#include "support/moondream_model_files.h"
#include "support/temp_dir.h"

namespace app_lib::ml {
namespace {

using testing::HasSubstr;

// Each test writes a small model file to a temporary folder, opens it and loads a model with the
// reference configuration. Pixels go through the vision encoder into a vector of embeddings,
// start_with_image feeds these to the decoder between two runs of tokens, and forward_token then
// extends the cached sequence by one token per call. The order matters, since each step's logits
// depend on the positions already cached. The remaining tests change one configuration value or
// pass one bad input at a time and compare the exact error text.
constexpr float kTolerance = 2e-4f;

// Takes the first of equal maxima, so a tie goes to the lower token id: {1, 3, 3} gives 1.
uint32_t argmax(std::span<const float> logits) {
    return static_cast<uint32_t>(std::max_element(logits.begin(), logits.end()) - logits.begin());
}

// The parameter is true for the scalar kernels and false for the vectorised ones, so both paths
// are held to the same reference values.
class MoondreamReference : public testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        force_scalar_kernels(GetParam());
        ASSERT_TRUE(test::write_moondream_reference_gguf(temp_.path() / "model.gguf"));
    }
    // The switch outlasts the fixture object, so it is reset here to keep later tests off the
    // scalar path.
    void TearDown() override { force_scalar_kernels(false); }

    // Uses EXPECT because gtest's ASSERT macros need a function returning void. The local weights
    // result is destroyed on return, so the model under test outlives it.
    MoondreamModel load() const {
        auto weights = ModelWeights::open(temp_.path() / "model.gguf");
        EXPECT_TRUE(weights) << weights.error().message();
        auto model = MoondreamModel::load(*weights, reference_.config);
        EXPECT_TRUE(model) << model.error().message();
        return std::move(*model);
    }

    test::TempDir temp_;
    const test::MoondreamReference reference_ = test::read_moondream_reference();
};

TEST_P(MoondreamReference, ImageEmbeddingsLogitsAndGreedyTokensMatch) {
    MoondreamModel model = load();
    std::vector<float> image;
    ASSERT_TRUE(
        model.vision().encode(test::moondream_reference_pixels(reference_.config.vision), image));
    test::expect_logits_near(image, reference_.image_embeddings, kTolerance);

    // The first step over the opening token, the image and the prompt, then one
    // cached step per generated token.
    auto logits = model.start_with_image(reference_.before, image, reference_.prompt);
    ASSERT_TRUE(logits) << logits.error().message();
    std::vector<uint32_t> tokens;
    for (size_t step = 0; step < reference_.step_logits.size(); ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        test::expect_logits_near(*logits, reference_.step_logits[step], kTolerance);
        // The next input is the model's own choice, not the reference token, so an early
        // divergence carries into the later steps.
        tokens.push_back(argmax(*logits));
        // Also runs after the last compared step; those final logits are only checked for success.
        logits = model.text().forward_token(tokens.back());
        ASSERT_TRUE(logits) << logits.error().message();
    }
    EXPECT_EQ(tokens, reference_.greedy_tokens);

    // A second image starts afresh: the cache of the first is gone.
    ASSERT_TRUE(
        model.vision().encode(test::moondream_reference_pixels(reference_.config.vision), image));
    logits = model.start_with_image(reference_.before, image, reference_.prompt);
    test::expect_logits_near(*logits, reference_.step_logits[0], kTolerance);
}

INSTANTIATE_TEST_SUITE_P(KernelPaths, MoondreamReference, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Scalar" : "Vectorised"; });

TEST(Moondream, RefusesShapesThatDoNotFitTheFile) {
    test::TempDir temp;
    ASSERT_TRUE(test::write_moondream_reference_gguf(temp.path() / "model.gguf"));
    auto weights = ModelWeights::open(temp.path() / "model.gguf");
    ASSERT_TRUE(weights);
    const MoondreamConfig config = test::read_moondream_reference().config;
    // A plain function pointer is enough for the change because the lambdas capture nothing.
    struct Case {
        const char* what;
        void (*change)(MoondreamConfig&);
        std::string error;
    };
    // The file holds 3 × 3 = 9 patch positions, so 4 per side asks for 16. A vocabulary of 129 is
    // rounded up to 192 rows, while 128 fits as it is. Layers count from 0, so a third one looks
    // for h.2. Nine positions are refused for nine patches because the image may not fill the
    // whole context.
    const Case cases[] = {
        {"more patches than the position table",
         [](MoondreamConfig& c) { c.vision.patches_per_side = 4; },
         "tensor vision_encoder.encoder.model.visual.pos_embed has shape [1, 9, 32], expected [1, "
         "16, 32]"},
        {"a vocabulary padded past the file's rows",
         [](MoondreamConfig& c) { c.text.vocab_size = 129; },
         "tensor text_model.transformer.embd.wte.weight has shape [128, 32], expected [192, 32]"},
        {"a deeper decoder", [](MoondreamConfig& c) { c.text.layers = 3; },
         "missing tensor text_model.transformer.h.2.mixer.Wqkv.weight"},
        {"heads that do not divide the width", [](MoondreamConfig& c) { c.vision.heads = 3; },
         "moondream vision width 32 is not divisible by its 3 heads"},
        {"a rotary dimension wider than a head", [](MoondreamConfig& c) { c.text.rotary_dim = 10; },
         "moondream rotary dimension 10 does not fit heads of 8"},
        {"an image longer than the context", [](MoondreamConfig& c) { c.text.max_positions = 9; },
         "moondream image of 9 patches does not fit 9 positions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh copy, so exactly one value differs from the loadable
        // configuration.
        MoondreamConfig changed = config;
        c.change(changed);
        auto model = MoondreamModel::load(*weights, changed);
        ASSERT_FALSE(model);
        EXPECT_EQ(model.error().message(), c.error);
    }
}

TEST(Moondream, RefusedRunsLeaveTheDecoderUsable) {
    test::TempDir temp;
    ASSERT_TRUE(test::write_moondream_reference_gguf(temp.path() / "model.gguf"));
    auto weights = ModelWeights::open(temp.path() / "model.gguf");
    ASSERT_TRUE(weights);
    const test::MoondreamReference reference = test::read_moondream_reference();
    auto model = MoondreamModel::load(*weights, reference.config);
    ASSERT_TRUE(model);
    std::vector<float> image;
    const std::vector<float> wrong(10);
    EXPECT_EQ(model->vision().encode(wrong, image).error().message(),
              "moondream image has 10 values, expected 5292");
    ASSERT_TRUE(
        model->vision().encode(test::moondream_reference_pixels(reference.config.vision), image));
    ASSERT_TRUE(model->start_with_image(reference.before, image, reference.prompt));
    const size_t cached = model->text().cached_positions();
    // The image takes one position per patch, 9 here, between the two token runs.
    EXPECT_EQ(cached, reference.before.size() + 9 + reference.prompt.size());

    PhiDecoder& text = model->text();
    // Valid ids are 0 to 127, so 128 is the first one outside.
    EXPECT_THAT(text.forward_token(128).error().message(),
                HasSubstr("token id 128 is outside the vocabulary of 128 entries"));
    // One row of 32 values more than the context has room for: with 15 positions cached, 64 - 15 +
    // 1 = 50 rows would fill positions 15 to 64, and the last valid one is 63.
    const std::vector<float> too_long((64 - cached + 1) * 32);
    EXPECT_EQ(text.forward(too_long).error().message(),
              "positions 15 to 64 run past the context length of 64");
    EXPECT_EQ(text.cached_positions(), cached);
    // The sequence goes on as if nothing had happened.
    auto logits = text.forward_token(reference.greedy_tokens[0]);
    ASSERT_TRUE(logits);
    // The first greedy token follows the prompt, so its logits are those of step 1; a cache
    // altered by either refused call would shift them.
    test::expect_logits_near(*logits, reference.step_logits[1], kTolerance);
}

}  // namespace
}  // namespace app_lib::ml
