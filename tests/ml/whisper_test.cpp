// Log-mel features and the Whisper encoder-decoder against references computed
// by NumPy and an independent PyTorch implementation
// (tools/ml/make_whisper_references.py) on a generated two-tone clip.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

#include <nlohmann/json.hpp>

#include "ml/cpu_features.h"
#include "ml/log_mel.h"
#include "ml/whisper.h"

namespace app_lib::ml {
namespace {

// Rebuilds a tone from its description in `expected.json`, turns it into log-mel features and
// feeds those to a model loaded from the fixture folder, comparing features, logits and chosen
// tokens with the stored figures. `encode` fills a workspace that `next_token_logits` then reads
// and extends with cached decoder state, so a workspace must be encoded before it is decoded. The
// logit test runs twice, with the scalar kernels forced and not forced. The last test pins the
// messages for refused input.
const std::filesystem::path kFolder =
    std::filesystem::path(QS_FIXTURES_DIR) / "ml" / "whisper_tiny";
// 30 s at 16000 samples per second is 480000 samples, so one frame stands for 160 of them.
constexpr size_t kFrames = 3000;

nlohmann::json expected() {
    std::ifstream file(kFolder / "expected.json");
    return nlohmann::json::parse(file);
}

// The script's clip: Σ amplitude · sin(2π · frequency · n / 16000), as floats.
std::vector<float> tone(const nlohmann::json& spec) {
    // The cast drops a fraction of a sample: 0.5 s gives 8000 samples.
    const auto count = static_cast<size_t>(spec["seconds"].get<double>() * 16000);
    std::vector<float> samples(count);
    for (size_t n = 0; n < count; ++n) {
        // The parts are summed in double and narrowed once, so float rounding does not build up
        // from part to part. A part is a pair of frequency and amplitude, in that order.
        double value = 0;
        for (const auto& part : spec["parts"]) {
            value += part[1].get<double>() *
                     std::sin(2 * std::numbers::pi * part[0].get<double>() * n / 16000);
        }
        samples[n] = static_cast<float>(value);
    }
    return samples;
}

std::vector<float> window_features(const nlohmann::json& reference) {
    auto spectrogram = LogMelSpectrogram::create(slaney_mel_filters(80), 80);
    // The ASSERT macros return without a value, so a helper that returns one has to use EXPECT.
    EXPECT_TRUE(spectrogram);
    std::vector<float> window = tone(reference["tone"]);
    // Silence fills the clip up to the 30 s window, which is what gives the reference its silent
    // frames.
    window.resize(480000, 0.0f);
    std::vector<float> features;
    spectrogram->compute(window, kFrames, features);
    return features;
}

WhisperModel load_model() {
    auto config = read_whisper_config(kFolder / "config.json");
    EXPECT_TRUE(config) << config.error().message();
    auto weights = ModelWeights::open(kFolder / "model.safetensors");
    EXPECT_TRUE(weights) << weights.error().message();
    auto model = WhisperModel::load(*weights, *config);
    EXPECT_TRUE(model) << model.error().message();
    // The config and the weights end with this function while the callers go on using the model,
    // so the model has to keep for itself whatever it needs from them.
    return std::move(*model);
}

TEST(LogMel, FiltersAndFeaturesOfAToneMatchTheNumPyDefinition) {
    const nlohmann::json reference = expected();
    const std::vector<float> filters = slaney_mel_filters(80);
    ASSERT_EQ(filters.size(), 80u * kMelBins);
    for (size_t m = 0; m < 80; ++m) {
        float sum = 0;
        // The filters lie one after another, `kMelBins` values for each, so a transposed table
        // would give other sums.
        for (size_t k = 0; k < kMelBins; ++k) sum += filters[m * kMelBins + k];
        EXPECT_NEAR(sum, reference["filters_row_sums"][m].get<float>(), 1e-6f) << "filter " << m;
    }
    const std::vector<float> features = window_features(reference);
    ASSERT_EQ(features.size(), 80u * kFrames);
    // Frames of the tone, of its fading edge, and of the silence after it (held
    // at the maximum minus 8).
    const auto& frames = reference["frames"];
    for (size_t i = 0; i < frames.size(); ++i) {
        // The reference holds chosen frames only: `i` counts them, and `t` is the frame's place in
        // the full window.
        const size_t t = frames[i];
        for (size_t m = 0; m < 80; ++m) {
            // Features are stored bin by bin, with a bin's frames side by side: bin 2, frame 10 is
            // at 2 · 3000 + 10 = 6010.
            ASSERT_NEAR(features[m * kFrames + t], reference["features"][i][m].get<float>(), 2e-4f)
                << "frame " << t << ", bin " << m;
        }
    }
}

TEST(LogMel, ShortAudioIsPaddedAndMissingFramesAreZero) {
    auto spectrogram = LogMelSpectrogram::create(slaney_mel_filters(80), 80);
    ASSERT_TRUE(spectrogram);
    const std::vector<float> samples(1600, 0.25f);  // 10 frames' worth
    std::vector<float> features;
    spectrogram->compute(samples, 40, features);
    ASSERT_EQ(features.size(), 80u * 40u);
    for (size_t m = 0; m < 80; ++m) {
        // The comparison is exact because these frames must hold plain zeros, not the log value of
        // silence.
        for (size_t t = 10; t < 40; ++t) ASSERT_EQ(features[m * 40 + t], 0.0f);
    }
    // A table with 200 columns in place of `kMelBins` is refused.
    EXPECT_FALSE(LogMelSpectrogram::create(std::vector<float>(80 * 200), 80));
}

// The parameter says whether the scalar kernels are forced. The switch outlasts a test, so
// TearDown, which also runs after a failed ASSERT, sets it back for the tests that follow.
class WhisperKernelFamilies : public testing::TestWithParam<bool> {
  protected:
    void SetUp() override { force_scalar_kernels(GetParam()); }
    void TearDown() override { force_scalar_kernels(false); }
};

TEST_P(WhisperKernelFamilies, FirstStepLogitsAndGreedyStartMatchTheReference) {
    const nlohmann::json reference = expected();
    const WhisperModel model = load_model();
    WhisperWorkspace workspace;
    ASSERT_TRUE(model.encode(window_features(reference), workspace));
    std::vector<uint32_t> tokens = {394, 395, 396};
    std::vector<float> logits;
    ASSERT_TRUE(model.next_token_logits(tokens, workspace, logits));
    const auto& first = reference["first_logits"];
    ASSERT_EQ(logits.size(), first.size());
    for (size_t i = 0; i < logits.size(); ++i) {
        ASSERT_NEAR(logits[i], first[i].get<float>(), 5e-4f) << "logit " << i;
    }
    // The first greedy steps, each over the whole sequence so far.
    const std::vector<uint32_t> greedy = reference["greedy_tokens"];
    // Step 0 repeats the call above with the same three tokens, so it also covers a sequence that
    // has not grown since the last call.
    for (size_t step = 0; step < 8 && step < greedy.size(); ++step) {
        ASSERT_TRUE(model.next_token_logits(tokens, workspace, logits));
        // An index into the logits is a token id; on a tie `max_element` takes the lowest.
        const auto next = static_cast<uint32_t>(std::ranges::max_element(logits) - logits.begin());
        ASSERT_EQ(next, greedy[step]) << "step " << step;
        tokens.push_back(next);
    }
    // Steps that reuse the cached keys and values give the logits of a run over
    // the whole sequence at once, and a changed earlier token is not served
    // from the cache.
    ASSERT_TRUE(model.next_token_logits(tokens, workspace, logits));
    // This workspace holds the same audio but has decoded nothing, so it cannot draw on earlier
    // steps.
    WhisperWorkspace fresh;
    ASSERT_TRUE(model.encode(window_features(reference), fresh));
    std::vector<float> whole;
    ASSERT_TRUE(model.next_token_logits(tokens, fresh, whole));
    for (size_t i = 0; i < whole.size(); ++i) ASSERT_NEAR(logits[i], whole[i], 1e-5f) << i;
    // Index 4 is the second generated token, after three prompt tokens and the first generated
    // one. Cached results from here on no longer fit; those for indices 0 to 3 still do.
    tokens[4] = 17;
    ASSERT_TRUE(model.next_token_logits(tokens, workspace, logits));
    WhisperWorkspace other;
    ASSERT_TRUE(model.encode(window_features(reference), other));
    ASSERT_TRUE(model.next_token_logits(tokens, other, whole));
    for (size_t i = 0; i < whole.size(); ++i) ASSERT_NEAR(logits[i], whole[i], 1e-5f) << i;
}

INSTANTIATE_TEST_SUITE_P(Ml, WhisperKernelFamilies, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "scalar" : "optimised"; });

TEST(Whisper, RefusesInputsTheModelCannotTake) {
    const WhisperModel model = load_model();
    WhisperWorkspace workspace;
    std::vector<float> logits;
    const std::vector<uint32_t> prompt = {394, 395, 396};
    EXPECT_EQ(model.next_token_logits(prompt, workspace, logits).error().message(),
              "no audio window was encoded for the decoder");
    EXPECT_EQ(model.encode(std::vector<float>(80 * 2999), workspace).error().message(),
              "a Whisper window takes 80 × 3000 features, not 239920");
    // With a valid window in place, the refusals below can only come from the tokens.
    ASSERT_TRUE(model.encode(std::vector<float>(80 * 3000, -0.5f), workspace));
    EXPECT_EQ(
        model.next_token_logits(std::vector<uint32_t>(449, 5), workspace, logits).error().message(),
        "the Whisper decoder takes 1 to 448 tokens, not 449");
    // Valid ids run from 0 to 398, so 399 is the first one outside.
    EXPECT_EQ(
        model.next_token_logits(std::vector<uint32_t>{399}, workspace, logits).error().message(),
        "token id 399 is outside the vocabulary of 399 entries");
}

}  // namespace
}  // namespace app_lib::ml
