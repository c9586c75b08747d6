// The image embedder on files of its published layout: the model.safetensors
// of refs/pr/15 (every tensor of transformers' CLIPModel, the logit scale and
// both towers' I64 position buffers) and the tokenizer.json without padding,
// served by the loopback hub and loaded through the program's own client.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "hub/model_hub.h"
#include "semantic/clip_embedder/clip_embedder.h"
#include "support/clip_model_files.h"
#include "support/hub_server.h"
#include "support/image_fixtures.h"
#include "support/published_model_files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace app_lib::semantic::clip_embedder {
namespace {

const test::PublishedRepository& kRepository = test::clip_repository();

TEST(PublishedClip, TableFillsTheHubFile) {
    // 605 MB of F32 at the ViT-B/32 shape, as the hub lists model.safetensors.
    const auto table = test::clip_tensors(ml::ClipConfig::vit_b32());
    EXPECT_EQ(std::lround(static_cast<double>(test::stored_bytes(table)) / 1e6), 605);
    EXPECT_EQ(kRepository.repo, kClipRepo);
    EXPECT_EQ(kRepository.revision, kClipRevision);
}

TEST(PublishedClip, EmbedsImagesAndTextsThroughTheHub) {
    test::TempDir files, models, images;
    const auto tokenizer = test::clip_tokenizer();
    // Scaled-down towers that keep the 77 positions, the 224-pixel image in
    // 32-pixel patches and the 512-value projection.
    const ml::ClipConfig config = test::small_clip_config(tokenizer["model"]["vocab"].size() + 2);
    ASSERT_TRUE(test::write_clip_model(files.path() / "model.safetensors", config));
    std::ofstream(files.path() / "tokenizer.json") << tokenizer.dump();
    test::HubServer server;
    test::ScopedEnv endpoint(hub::kEndpointEnvVar, server.endpoint());
    server.serve_folder(std::string(kRepository.repo), std::string(kRepository.revision),
                        std::string(40, 'c'), files.path());

    auto loaded = load_clip_model(models.path(), true, config);
    ASSERT_TRUE(loaded) << loaded.error().message();
    const ClipEmbedderHandle handle = make_clip_handle(std::move(*loaded));
    test::write_plain_image(images.path() / "grey.jpg");
    std::string long_text;
    for (int i = 0; i < 100; ++i) long_text += "a photo of a dog ";
    for (auto embedding :
         {clip_embed_image(handle, images.path() / "grey.jpg"),
          clip_embed_text(handle, "a photo of a dog"), clip_embed_text(handle, long_text)}) {
        ASSERT_TRUE(embedding) << embedding.error().message();
        ASSERT_EQ(embedding->size(), 512u);
        double squares = 0;
        for (float v : *embedding) squares += double{v} * v;
        EXPECT_NEAR(std::sqrt(squares), 1.0, 1e-5);
    }
}

}  // namespace
}  // namespace app_lib::semantic::clip_embedder
