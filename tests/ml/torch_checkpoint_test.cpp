// The restricted reader of PyTorch checkpoints: a torch.save file of the CLIP
// fixture (tools/ml/make_clip_references.py, half its tensors in F16) reads as
// the same tensors as its safetensors twin, and pickles that reach for anything
// but a state dict are refused before anything runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "ml/clip.h"
#include "ml/model_weights.h"
#include "ml/torch_checkpoint.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace app_lib::ml {
namespace {

const std::filesystem::path kFolder = std::filesystem::path(QS_FIXTURES_DIR) / "ml" / "clip_tiny";

TEST(TorchCheckpoint, ReadsTheSameTensorsAsTheSafetensorsFile) {
    auto checkpoint = open_torch_checkpoint(kFolder / "pytorch_model.bin");
    ASSERT_TRUE(checkpoint) << checkpoint.error().message();
    const ModelWeights from_checkpoint(std::move(*checkpoint));
    auto safetensors = ModelWeights::open(kFolder / "model.safetensors");
    ASSERT_TRUE(safetensors);
    auto names = safetensors->source().names();
    auto checkpoint_names = from_checkpoint.source().names();
    std::ranges::sort(names);
    std::ranges::sort(checkpoint_names);
    ASSERT_EQ(checkpoint_names, names);
    size_t half_precision = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const auto stored = from_checkpoint.source().tensor(name);
        ASSERT_TRUE(stored);
        half_precision += stored->dtype() == DType::F16;
        const auto reference = safetensors->source().tensor(name);
        ASSERT_TRUE(reference);
        const auto shape = reference->shape();
        auto expected = safetensors->f32(name, shape);
        auto actual = from_checkpoint.f32(name, shape);
        ASSERT_TRUE(expected && actual) << (actual ? "" : actual.error().message());
        for (size_t i = 0; i < expected->element_count(); ++i) {
            const float e = expected->f32()[i];
            const float tolerance =
                stored->dtype() == DType::F16 ? 1e-3f * std::max(1.0f, std::abs(e)) : 0.0f;
            ASSERT_NEAR(actual->f32()[i], e, tolerance) << i;
        }
    }
    EXPECT_GT(half_precision, 0u);
}

TEST(TorchCheckpoint, RefusesPicklesThatAreNotAStateDict) {
    test::TempDir temp;
    struct Case {
        const char* what;
        std::string pickle;
        std::string error;
    };
    const Case cases[] = {
        {"a call of os.system",
         std::string("\x80\x02"
                     "cos\nsystem\nq\x00X\x02\x00\x00\x00lsq\x01\x85q\x02R.",
                     29),
         "names os.system, which a tensor file has no use for"},
        {"a global by the stack",
         std::string("\x80\x04\x8c\x08"
                     "builtins\x8c\x04"
                     "eval\x93.",
                     20),
         "names builtins.eval, which a tensor file has no use for"},
        {"a text opcode", "\x80\x02I1\n.", "pickle opcode 0x49 is not read"},
        {"a cut program", std::string("\x80\x02}q\x00(X\x05\x00\x00", 10), "the pickle ends early"},
        {"a list instead of a dict", std::string("\x80\x02]q\x00.", 6),
         "the checkpoint does not hold a state dict"},
        {"a dict of numbers",
         std::string("\x80\x02}q\x00X\x01\x00\x00\x00"
                     "aK\x01s.",
                     15),
         "the checkpoint's state dict holds more than tensors"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = temp.path() / "model.bin";
        test::write_zip(path, {{"model/data.pkl", c.pickle, 0, true}});
        auto checkpoint = open_torch_checkpoint(path);
        ASSERT_FALSE(checkpoint);
        EXPECT_THAT(checkpoint.error().message(), testing::HasSubstr(c.error));
    }
    test::write_file(temp.path() / "plain.bin", "not a zip archive at all");
    EXPECT_EQ(open_torch_checkpoint(temp.path() / "plain.bin").error().message(),
              "plain.bin is not a PyTorch checkpoint archive");
}

}  // namespace
}  // namespace app_lib::ml
