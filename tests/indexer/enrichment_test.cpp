// Media enrichment inside a folder run, with scripted captioner, transcriber
// and image embedder and the real OCR engine: captions and OCR text of images
// (letter case of the extension notwithstanding), transcripts of audio, the
// metadata keys, image vectors, and the profile that turns captions off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "indexer/folder_run.h"
#include "lib/json.h"
#include "support/audio_fixtures.h"
#include "support/fake_text_embedder.h"
#include "support/image_fixtures.h"
#include "support/recording_app.h"
#include "support/scripted_media_models.h"

namespace app_lib::indexer {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// Every model is installed before a test body runs, so a test that wants one missing has to take
// it out before indexing.
class EnrichmentTest : public testing::Test {
  protected:
    void SetUp() override {
        auto& pipeline = *app_.state().pipeline;
        // The width of 16 matches the one given to app_ below; the two have to change together.
        pipeline.embedder.set(std::make_shared<test::FakeTextEmbedder>(16));
        pipeline.captioner.set(std::make_shared<test::ScriptedCaptioner>());
        pipeline.transcriber.set(std::make_shared<test::ScriptedTranscriber>());
        pipeline.clip_embedder.set(std::make_shared<test::ScriptedImageEmbedder>());

        test::write_plain_image(folder_.path() / "photo.jpg");
        // The picture is written in lower case and then renamed, so the run meets the extension
        // only in capitals.
        fs::rename(folder_.path() / "photo.jpg", folder_.path() / "IMG_0001.JPG");
        test::write_text_png(folder_.path() / "shot.png", "INVOICE", 480, 120);
        // Noise is enough here, because the transcript comes from the scripted transcriber and not
        // from the sound.
        test::write_noise(folder_.path() / "voice.wav", test::AudioContainer::wav, 0.2);
    }

    struct Indexed {
        std::string text;  // all chunk texts
        json::Json metadata;
        std::int64_t id = 0;
    };
    // Uses EXPECT with an early return, as ASSERT cannot be used in a function that returns a
    // value. A file without metadata reads as an empty object, so the tests can ask for a key
    // either way.
    Indexed indexed(const std::string& name) {
        auto& db = *app_.state().db;
        auto row = db.get_file_by_path((folder_.path() / name).string());
        EXPECT_TRUE(row && *row) << name;
        if (!row || !*row) return {};
        Indexed out{{}, *json::parse_strict((*row)->metadata_json.value_or("{}")), (*row)->id};
        auto chunks = db.get_chunks_for_file(out.id);
        EXPECT_TRUE(chunks);
        // Chunks are joined with nothing between them, so a phrase check is only dependable within
        // one chunk.
        for (const auto& chunk : chunks.value_or(std::vector<db::ChunkRow>{}))
            out.text += chunk.text;
        return out;
    }
    std::vector<std::int64_t> image_vector_files() {
        // The ids are copied out inside the callback, so the result does not refer to the store
        // once the read is over.
        return app_.state().pipeline->clip_vector_store->read([](const auto& store) {
            auto ids = store.file_ids();
            return std::vector<std::int64_t>(ids.begin(), ids.end());
        });
    }

    test::TempDir folder_;
    // Declared after folder_, so the app is destroyed before the folder it indexed is removed.
    test::TestApp app_{16};
};

TEST_F(EnrichmentTest, ImagesGetCaptionsOcrTextAndVectorsAudioATranscript) {
    ASSERT_TRUE(app_.index_folder(folder_.path()));

    const Indexed photo = indexed("IMG_0001.JPG");
    // The caption goes in front of the extracted text, which starts at "Image:".
    EXPECT_THAT(photo.text, StartsWith("AI description: a grey square Image: IMG_0001.JPG"));
    EXPECT_EQ(photo.metadata["ai_caption"], "a grey square");
    EXPECT_FALSE(photo.metadata.contains("has_ocr"));  // JPEG photos are not read by OCR

    const Indexed shot = indexed("shot.png");
    EXPECT_THAT(shot.text, StartsWith("AI description: a grey square "));
    EXPECT_THAT(shot.text, HasSubstr(" OCR text: INVOICE"));
    EXPECT_EQ(shot.metadata["has_ocr"], true);

    const Indexed voice = indexed("voice.wav");
    EXPECT_THAT(voice.text, HasSubstr(" Transcript: hello there"));
    EXPECT_EQ(voice.metadata["has_transcript"], true);
    EXPECT_FALSE(voice.metadata.contains("ai_caption"));

    // Only the two images have vectors; the recording has none. The order of the ids is left open.
    EXPECT_THAT(image_vector_files(), testing::UnorderedElementsAre(photo.id, shot.id));
    EXPECT_TRUE(fs::exists(app_.data_dir.path() / "clip_vectors.bin"));
}

TEST_F(EnrichmentTest, TheLiteProfileIndexesImagesWithoutCaptions) {
    // The profile has to be stored before the run. The scripted captioner is still installed, so a
    // missing caption is due to the profile and not to a missing model.
    ASSERT_TRUE(app_.state().db->set_setting("performance_profile", "lite"));
    ASSERT_TRUE(app_.index_folder(folder_.path()));

    const Indexed shot = indexed("shot.png");
    EXPECT_THAT(shot.text, Not(HasSubstr("AI description")));
    EXPECT_THAT(shot.text, HasSubstr("OCR text: INVOICE"));
    EXPECT_FALSE(shot.metadata.contains("ai_caption"));
    // The profile drops captions only: OCR text and both image vectors are still there.
    EXPECT_EQ(image_vector_files().size(), 2u);
}

TEST_F(EnrichmentTest, WithoutModelsFilesKeepTheirExtractedText) {
    {
        auto& pipeline = *app_.state().pipeline;
        // Takes out what SetUp installed. The text embedder stays, so the files are still indexed
        // by their extracted text.
        pipeline.captioner.set(nullptr);
        pipeline.transcriber.set(nullptr);
        pipeline.clip_embedder.set(nullptr);
    }
    ASSERT_TRUE(app_.index_folder(folder_.path()));
    // Without a caption in front, the text begins directly with the extracted part.
    EXPECT_THAT(indexed("IMG_0001.JPG").text, StartsWith("Image: IMG_0001.JPG"));
    EXPECT_FALSE(indexed("voice.wav").metadata.contains("has_transcript"));
    EXPECT_TRUE(image_vector_files().empty());
    EXPECT_FALSE(
        fs::exists(app_.data_dir.path() / "clip_vectors.bin"));  // an empty store is not written
}

}  // namespace
}  // namespace app_lib::indexer
