// The image captioner on a file of its published layout: model-q4_0.gguf as
// candle's tensor-tools wrote it (GGUF version 2, no metadata, Q4_0 for every
// matrix whose rows are whole blocks and F32 for the rest), with the tokenizer
// published beside it, served by the loopback hub and loaded through the
// program's own client.
#include <gtest/gtest.h>

#include <fstream>

#include "hub/model_hub.h"
#include "ml/gguf.h"
#include "semantic/moondream_captioner/moondream_captioner.h"
#include "support/byte_level_tokenizer.h"
#include "support/hub_server.h"
#include "support/image_fixtures.h"
#include "support/moondream_model_files.h"
#include "support/published_model_files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace app_lib::semantic::moondream_captioner {
namespace {

namespace fs = std::filesystem;

TEST(PublishedMoondream, CaptionsThroughTheHubFromTheRepositoryOfTheWeights) {
    const test::PublishedRepository& repository = test::moondream_repository();
    EXPECT_EQ(repository.repo, kWeightsRepo);
    EXPECT_EQ(repository.repo, kTokenizerRepo);
    EXPECT_EQ(repository.files.front(), kWeightsFile);

    // Scaled down with the published pattern of block fits: the vision blocks'
    // feed-forward width (4304) and the patch values (588) are no whole number
    // of blocks, every other input width is.
    ml::MoondreamConfig config = test::small_moondream_config(kTextToken + 1);
    config.vision.intermediate = 48;
    test::MoondreamSpec spec = test::published_moondream_spec(config);
    constexpr uint32_t kDog = 1000;
    spec.favoured_token = kDog;
    test::TempDir files, models, images;
    const fs::path weights = files.path() / "model-q4_0.gguf";
    ASSERT_TRUE(test::write_moondream_gguf(weights, spec));
    {
        auto file = ml::GgufFile::open(weights);
        ASSERT_TRUE(file) << file.error().message();
        EXPECT_EQ((*file)->version(), 2u);
        EXPECT_TRUE((*file)->metadata().empty());
        EXPECT_EQ((*file)->tensor("text_model.transformer.embd.wte.weight")->dtype(),
                  ml::DType::Q4_0);
        EXPECT_EQ(
            (*file)->tensor("vision_encoder.encoder.model.visual.blocks.0.mlp.fc2.weight")->dtype(),
            ml::DType::F32);
    }
    const char* const specials[] = {"<|endoftext|>"};
    std::ofstream(files.path() / "tokenizer.json")
        << test::byte_level_tokenizer_json(kTextToken + 1, specials, {{kDog, "Ġdog"}}).dump();
    test::HubServer server;
    test::ScopedEnv endpoint(hub::kEndpointEnvVar, server.endpoint());
    server.serve_folder(std::string(repository.repo), std::string(repository.revision),
                        std::string(40, 'd'), files.path());

    auto captioner = load_captioner(models.path(), true, config);
    ASSERT_TRUE(captioner) << captioner.error().message();
    test::write_plain_image(images.path() / "grey.jpg");
    const CaptionerState state = new_captioner_state(std::move(*captioner));
    auto caption = reload_moondream(state, images.path() / "grey.jpg");
    ASSERT_TRUE(caption) << caption.error().message();
    EXPECT_EQ(caption->substr(0, 4), "Dog ");
}

}  // namespace
}  // namespace app_lib::semantic::moondream_captioner
