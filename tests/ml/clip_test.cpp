// CLIP dual encoder against reference features computed by an independent
// PyTorch implementation (tools/ml/make_clip_references.py), and its refusals
// of inputs and weight files it cannot take.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

#include "ml/clip.h"
#include "ml/cpu_features.h"
#include "support/clip_model_files.h"
#include "support/published_model_files.h"
#include "support/temp_dir.h"
#include "support/test_model_files.h"

namespace app_lib::ml {
namespace {

// The build supplies the fixtures directory; the weights and the expected features lie side by
// side in this folder.
const std::filesystem::path kFolder = std::filesystem::path(QS_FIXTURES_DIR) / "ml" / "clip_tiny";
// An absolute bound on each feature value, not a relative one.
constexpr float kTolerance = 2e-4f;

// A missing or malformed file makes the parser throw, which GoogleTest reports as a failure of the
// calling test.
nlohmann::json expected() {
    std::ifstream file(kFolder / "expected.json");
    return nlohmann::json::parse(file);
}

// Fills the fields that the text and vision towers have in common; the caller adds those
// particular to each tower.
void read_tower(const nlohmann::json& json, ClipTowerConfig& tower) {
    tower.hidden_size = json["hidden_size"];
    tower.intermediate_size = json["intermediate_size"];
    tower.num_layers = json["num_layers"];
    tower.num_heads = json["num_heads"];
}

// The shape is read from the same JSON as the expected features, so regenerating the fixture needs
// no change of sizes here.
ClipConfig reference_config(const nlohmann::json& reference) {
    ClipConfig config;
    read_tower(reference["text"], config.text);
    config.text.vocab_size = reference["text"]["vocab_size"];
    config.text.max_positions = reference["text"]["max_positions"];
    read_tower(reference["vision"], config.vision);
    config.vision.channels = reference["vision"]["channels"];
    config.vision.image_size = reference["vision"]["image_size"];
    config.vision.patch_size = reference["vision"]["patch_size"];
    config.projection_dim = reference["projection_dim"];
    return config;
}

// The config is passed in beside the weights, and load checks one against the other. EXPECT is
// used because a function returning a model cannot contain a fatal assertion.
ClipModel load_reference_model(const ClipConfig& config) {
    auto weights = ModelWeights::open(kFolder / "model.safetensors");
    EXPECT_TRUE(weights) << weights.error().message();
    auto model = ClipModel::load(*weights, config);
    EXPECT_TRUE(model) << model.error().message();
    return std::move(*model);
}

// The script's test image: sin(0.37 c + 0.11 y − 0.07 x) · 1.5, planar.
std::vector<float> reference_pixels(const ClipVisionConfig& vision) {
    const size_t side = vision.image_size;
    std::vector<float> pixels(vision.channels * side * side);
    for (size_t c = 0; c < vision.channels; ++c) {
        for (size_t y = 0; y < side; ++y) {
            for (size_t x = 0; x < side; ++x) {
                const double angle = 0.37 * c + 0.11 * y - 0.07 * static_cast<double>(x);
                // Channels lie one after another, each row by row. With a side of 32, c = 1, y =
                // 2, x = 3 lands at (32 + 2) * 32 + 3 = 1091, where the angle 0.37 + 0.22 - 0.21 =
                // 0.38 gives about 0.556.
                pixels[(c * side + y) * side + x] = static_cast<float>(std::sin(angle)) * 1.5f;
            }
        }
    }
    return pixels;
}

void expect_close(const std::vector<float>& actual, const nlohmann::json& reference) {
    // The sizes must agree before the loop indexes the reference. A fatal failure leaves only this
    // helper, so the calling test goes on to its next comparison.
    ASSERT_EQ(actual.size(), reference.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        ASSERT_NEAR(actual[i], reference[i].get<float>(), kTolerance) << "at index " << i;
    }
}

class ClipKernelFamilies : public testing::TestWithParam<bool> {
  protected:
    // Runs before the test body loads the model, so loading and inference use the same kernels.
    void SetUp() override { force_scalar_kernels(GetParam()); }
    void TearDown() override { force_scalar_kernels(false); }
};

TEST_P(ClipKernelFamilies, TextAndImageFeaturesMatchTheReference) {
    const nlohmann::json reference = expected();
    const ClipModel model = load_reference_model(reference_config(reference));
    // One workspace and one feature vector serve all calls on purpose. Each call must leave
    // exactly its own features behind, because expect_close also compares the length.
    ClipWorkspace workspace;
    std::vector<float> features;
    // A short text, and one of all 77 positions whose largest id comes twice.
    for (const auto& text : reference["texts"]) {
        const std::vector<uint32_t> ids = text["ids"];
        SCOPED_TRACE(testing::Message() << ids.size() << " ids");
        ASSERT_TRUE(model.embed_text(ids, workspace, features));
        expect_close(features, text["features"]);
    }
    ASSERT_TRUE(model.embed_image(reference_pixels(model.config().vision), workspace, features));
    expect_close(features, reference["image_features"]);
    // The workspace, grown by both towers, serves a second pass unchanged.
    std::vector<float> again;
    ASSERT_TRUE(model.embed_image(reference_pixels(model.config().vision), workspace, again));
    // Exact equality, since the model, pixels and kernels are the same; values left over in the
    // workspace from the earlier calls would show up as a difference.
    EXPECT_EQ(again, features);
}

INSTANTIATE_TEST_SUITE_P(Ml, ClipKernelFamilies, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "scalar" : "optimised"; });

TEST(Clip, RefusesInputsTheModelCannotTake) {
    const ClipModel model = load_reference_model(reference_config(expected()));
    ClipWorkspace workspace;
    std::vector<float> features;
    // Each input breaks one rule by the smallest step: 78 ids are one more than the 77 positions
    // but all lie inside the vocabulary, and id 100 is the first past the valid 0 to 99, placed
    // between two good ones.
    const std::vector<uint32_t> too_long(78, 5), outside = {98, 100, 99};
    EXPECT_EQ(model.embed_text({}, workspace, features).error().message(),
              "a CLIP text takes 1 to 77 token ids, not 0");
    EXPECT_EQ(model.embed_text(too_long, workspace, features).error().message(),
              "a CLIP text takes 1 to 77 token ids, not 78");
    EXPECT_EQ(model.embed_text(outside, workspace, features).error().message(),
              "token id 100 is outside the vocabulary of 100 entries");
    // One pixel short on each side: 3 * 31 * 31 = 2883 values instead of 3072.
    const std::vector<float> small(3 * 31 * 31);
    EXPECT_EQ(model.embed_image(small, workspace, features).error().message(),
              "a CLIP image takes 3072 values (3 × 32 × 32), not 2883");
}

TEST(Clip, RefusesWeightFilesAndShapesThatDoNotFit) {
    const ClipConfig config = reference_config(expected());
    auto weights = ModelWeights::open(kFolder / "model.safetensors");
    ASSERT_TRUE(weights);
    struct Case {
        const char* what;
        ClipConfig config;
        std::string error;
    };
    std::vector<Case> cases;
    ClipConfig wider = config;
    // A width of 36 splits evenly into 4 heads of 9, so the config passes the divisibility check
    // and fails only against the shapes in the file.
    wider.text.hidden_size = 36;
    wider.text.num_heads = 4;
    cases.push_back({"a tower wider than the file", wider,
                     "tensor text_model.embeddings.token_embedding.weight has shape [100, 32], "
                     "expected [100, 36]"});
    ClipConfig finer = config;
    // Patches of 16 still tile the 32-pixel image, 2 by 2, so the refusal comes from the position
    // table: 2 * 2 + 1 = 5 rows are expected where the file has 4 * 4 + 1 = 17.
    finer.vision.patch_size = 16;
    cases.push_back({"patches of another size", finer,
                     "tensor vision_model.embeddings.position_embedding.weight has shape [17, "
                     "32], expected [5, 32]"});
    ClipConfig odd = config;
    odd.vision.num_heads = 3;
    cases.push_back({"heads that do not divide the width", odd,
                     "CLIP vision tower width 32 is not divisible by its 3 heads"});
    ClipConfig untiled = config;
    // 36 / 8 = 4.5 patches a side, which is refused as a config error before any tensor shape is
    // named.
    untiled.vision.image_size = 36;
    cases.push_back({"an image that patches do not tile", untiled,
                     "CLIP image size 36 is not a whole number of 8-pixel patches"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto model = ClipModel::load(*weights, c.config);
        ASSERT_FALSE(model);
        EXPECT_EQ(model.error().message(), c.error);
    }

    // A file without the vision tower's last norm names the missing tensor.
    test::TempDir temp;
    ClipConfig generated = test::small_clip_config(64);
    ASSERT_TRUE(test::write_clip_model(temp.path() / "full.safetensors", generated));
    auto full = ModelWeights::open(temp.path() / "full.safetensors");
    ASSERT_TRUE(full);
    // The control for the check below: as the whole file loads with this config, the later refusal
    // can come only from the tensors taken out.
    ASSERT_TRUE(ClipModel::load(*full, generated)) << "the generated model loads whole";
    auto partial = test::clip_tensors(generated).materialize(1);
    std::erase_if(partial, [](const test::NamedTensor& tensor) {
        return tensor.name.starts_with("vision_model.post_layernorm");
    });
    ASSERT_TRUE(test::write_safetensors(temp.path() / "partial.safetensors", partial));
    auto damaged = ModelWeights::open(temp.path() / "partial.safetensors");
    ASSERT_TRUE(damaged);
    auto model = ClipModel::load(*damaged, generated);
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error().message(), "missing tensor vision_model.post_layernorm.weight");
}

}  // namespace
}  // namespace app_lib::ml
