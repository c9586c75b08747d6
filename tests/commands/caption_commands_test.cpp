// The caption commands through the dispatcher: the backfill with a fake
// captioner over real rows (selection, stored metadata, failures, the app
// mode, the slot's life cycle), the pending migration, and the clean-up of
// artifact words from the chunks of images.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "support/command_harness.h"
#include "support/maintenance_fixtures.h"

namespace app_lib::test {
namespace {

// Captions "A photo of <file name>"; fails for names holding "bad" and throws
// for names holding "crash". Calls `after_caption` after each caption.
class FakeCaptioner final : public semantic::ImageCaptioner {
  public:
    // The name picks the outcome: "crash" throws while "bad" returns a failure, so both ways of
    // failing can be driven by file names alone. Neither raises the count.
    Result<std::string> caption_image(const std::filesystem::path& image) override {
        const std::string name = image.filename().string();
        if (name.find("crash") != std::string::npos) throw std::runtime_error("model crashed");
        if (name.find("bad") != std::string::npos) return fail("unreadable image");
        ++captions;
        // Runs before the caption is returned, so a test can change the application's state while
        // an image is still under way.
        if (after_caption) after_caption();
        return "A photo of " + name;
    }
    int captions = 0;
    std::function<void()> after_caption;
};

class CaptionCommandsTest : public ::testing::Test {
  protected:
    // Stores the metadata string as given, without checking that it is JSON, and returns the id of
    // the new row.
    std::int64_t image(const std::string& path, const std::string& extension,
                       std::optional<std::string> metadata = std::nullopt) {
        return add_indexed_file(
                   db(),
                   {.path = path, .extension = extension, .metadata_json = std::move(metadata)})
            .id;
    }
    // Until a test calls this the backfill has no captioner and refuses. The pointer is shared, so
    // the test can still read the count and set the callback afterwards.
    void install_captioner() { harness.state().pipeline->captioner.set(captioner); }
    db::Database& db() { return *harness.state().db; }
    // The row must exist, since the optional is dereferenced without a check.
    std::optional<std::string> metadata(std::int64_t id) {
        return db().get_file_by_id(id).value()->metadata_json;
    }
    // Tells a note that was never stored (no value) from one that was cleared (an empty string).
    std::optional<std::string> pending() { return db().get_setting("pending_migration").value(); }

    CommandHarness harness;
    std::shared_ptr<FakeCaptioner> captioner = std::make_shared<FakeCaptioner>();
};

// Four of the six images are selected: the one with a caption and the SVG are left out. A null
// caption counts as missing, and the extension is matched whatever its case.
TEST_F(CaptionCommandsTest, BackfillCaptionsTheImagesWithoutOneAndKeepsOtherMetadata) {
    install_captioner();
    ASSERT_TRUE(db().set_setting("pending_migration", R"({"from":"lite","to":"max"})"));
    const auto upper = image("/p/a.JPG", "JPG", R"({"camera":"Pixel","width":3})");
    const auto null_caption = image("/p/b.png", "png", R"({"ai_caption":null})");
    const auto failing = image("/p/bad.jpg", "jpg", R"({"camera":"X"})");
    const auto not_json = image("/p/c.webp", "webp", "not json");
    const auto captioned = image("/p/done.jpg", "jpg", R"({"ai_caption":"Old"})");
    image("/p/vector.svg", "svg");

    auto written = harness.call("backfill_ai_metadata");
    ASSERT_TRUE(written) << written.error().message();
    // The failed image counts towards the progress total of 4 but not towards the 3 written.
    EXPECT_EQ(*written, 3);
    // The caption joins the existing keys, and the object is written with its keys in alphabetical
    // order.
    EXPECT_EQ(metadata(upper), R"({"ai_caption":"A photo of a.JPG","camera":"Pixel","width":3})");
    EXPECT_EQ(metadata(null_caption), R"({"ai_caption":"A photo of b.png"})");
    EXPECT_EQ(metadata(failing), R"({"camera":"X"})");
    // Metadata that does not parse is replaced by a new object holding just the caption.
    EXPECT_EQ(metadata(not_json), R"({"ai_caption":"A photo of c.webp"})");
    EXPECT_EQ(metadata(captioned), R"({"ai_caption":"Old"})");
    EXPECT_EQ(pending(), "");

    const auto trail = task_trail(*harness.app);
    // One start, five progress steps from 0/4 to 4/4 and one release make seven entries.
    ASSERT_EQ(trail.size(), 7u);
    EXPECT_EQ(trail.front(), "state:backfill_captions");
    // Compares the 13 characters of "progress:0/4:" and leaves the message after them open.
    EXPECT_EQ(trail[1].substr(0, 13), "progress:0/4:");
    EXPECT_EQ(trail[5], "progress:4/4:");
    EXPECT_EQ(trail.back(), "state:null");

    // Only the failed image is left; an empty selection still clears the note.
    harness.app->clear_events();
    ASSERT_TRUE(db().set_setting("pending_migration", R"({"to":"max"})"));
    // The image that failed is selected again and fails again, yet the run as a whole succeeds
    // with nothing written.
    EXPECT_EQ(harness.call("backfill_ai_metadata").value(), 0);
    EXPECT_EQ(pending(), "");
    exec_sql(db(), "DELETE FROM files WHERE path = '/p/bad.jpg'");
    harness.app->clear_events();
    EXPECT_EQ(harness.call("backfill_ai_metadata").value(), 0);
    EXPECT_EQ(task_trail(*harness.app),
              (std::vector<std::string>{"state:backfill_captions", "progress:0/0:", "state:null"}));
    EXPECT_EQ(pending(), "");
}

// Three runs fail in different ways: no captioner, a change of mode, and an exception. The note
// must outlive them, because the missing captions are still owed.
TEST_F(CaptionCommandsTest, BackfillFailuresReleaseTheSlotAndKeepTheMigrationNote) {
    const std::string note = R"({"from":"lite","missing_captions":2,"to":"balanced"})";
    ASSERT_TRUE(db().set_setting("pending_migration", note));
    const auto first = image("/p/1.jpg", "jpg");
    image("/p/2.jpg", "jpg");

    auto missing = harness.call("backfill_ai_metadata");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "image captioner not loaded — switch to Balanced or Max first");

    // Leaving `active` stops the run after the image under way.
    install_captioner();
    // Switches the mode during the first caption. That caption is still stored, and the second
    // image is never started.
    captioner->after_caption = [&] {
        harness.state().app_mode->store(tasks::AppMode::performance);
    };
    auto blocked = harness.call("backfill_ai_metadata");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message(), "mode_blocked:performance");
    EXPECT_EQ(metadata(first), R"({"ai_caption":"A photo of 1.jpg"})");
    EXPECT_EQ(captioner->captions, 1);

    // A captioning job that dies ends the run with its failure.
    harness.state().app_mode->store(tasks::AppMode::active);
    // Without this reset the callback would switch the mode again and the run would end as blocked
    // instead of reaching the crash.
    captioner->after_caption = nullptr;
    image("/p/crash.jpg", "jpg");
    // The exception does not leave the command: it comes back as an error that carries the
    // exception's text.
    auto crashed = harness.call("backfill_ai_metadata");
    ASSERT_FALSE(crashed);
    EXPECT_NE(crashed.error().message().find("model crashed"), std::string::npos);

    EXPECT_EQ(pending(), note);
    // The trail spans the runs above, so its last entry shows that the crashed run released the
    // slot too.
    EXPECT_EQ(task_trail(*harness.app).back(), "state:null");
    EXPECT_FALSE(tasks::current_background_task(*harness.state().background_task).value());
}

TEST_F(CaptionCommandsTest, BackfillRefusedWhileAnotherJobHoldsTheSlot) {
    install_captioner();
    // Takes the slot directly, without running a duplicate search, so it stays held for the rest
    // of the test.
    ASSERT_TRUE(tasks::start_background_task(*harness.state().background_task, *harness.app,
                                             tasks::TaskKind::find_duplicates));
    auto busy = harness.call("backfill_ai_metadata");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message(), "task_already_running:find_duplicates");
    // A refused command must not release a slot it does not own.
    EXPECT_EQ(tasks::current_background_task(*harness.state().background_task).value()->key,
              tasks::TaskKind::find_duplicates);
}

// A missing note and an empty one both read as null, while text that is not JSON is an error and
// not an empty answer.
TEST_F(CaptionCommandsTest, PendingMigrationReadsTheStoredNote) {
    EXPECT_EQ(harness.call("get_pending_migration").value(), nullptr);
    ASSERT_TRUE(db().set_setting("pending_migration",
                                 R"({"from":"lite","to":"max","missing_captions":4})"));
    const auto note = harness.call("get_pending_migration").value();
    EXPECT_EQ(note["missing_captions"], 4);
    EXPECT_EQ(note["from"], "lite");
    ASSERT_TRUE(db().set_setting("pending_migration", ""));
    EXPECT_EQ(harness.call("get_pending_migration").value(), nullptr);
    ASSERT_TRUE(db().set_setting("pending_migration", "{broken"));
    EXPECT_FALSE(harness.call("get_pending_migration"));
}

TEST_F(CaptionCommandsTest, CleanUpRewritesOnlyImageChunksThatLoseAWord) {
    int refreshes = 0;
    // The callback counts how often the index is announced as changed.
    harness.state().pipeline->index_changed->set([&] { ++refreshes; });
    const auto photo = add_indexed_file(
        db(), {.path = "/p/a.jpg",
               .extension = "jpg",
               .metadata_json = R"({"ai_caption":"an arafed dog"})",
               .chunks = {"Image: an arafed dog\nCamera: X", "a carafe and Arafat", "plain text"}});
    const auto document = add_indexed_file(
        db(), {.path = "/d/notes.txt", .extension = "txt", .chunks = {"arafed in a note"}});

    auto result = harness.call("scrub_blip_artifacts_command");
    ASSERT_TRUE(result) << result.error().message();
    // Two chunks are scanned: the one with "arafed", and the one whose "carafe" and "Arafat" share
    // its first letters but are other words. "plain text" and the document's chunk are not
    // counted.
    EXPECT_EQ(*result, json::OrderedJson::parse(R"({"scanned":2,"updated":1})"));
    const auto chunks = db().get_chunks_for_file(photo.id).value();
    // The word goes with one neighbouring space, the line break stays, and the article before it
    // is not adjusted.
    EXPECT_EQ(chunks[0].text, "Image: an dog\nCamera: X");
    EXPECT_EQ(chunks[1].text, "a carafe and Arafat");
    EXPECT_EQ(db().get_chunks_for_file(document.id).value()[0].text, "arafed in a note");
    // The clean-up works on chunk text alone and leaves the stored caption as it was.
    EXPECT_EQ(metadata(photo.id), R"({"ai_caption":"an arafed dog"})");
    EXPECT_EQ(refreshes, 1);
    // 0/2 appears twice: once at the start and once for the first chunk, whose index 0 is a
    // multiple of 64.
    EXPECT_EQ(task_trail(*harness.app),
              (std::vector<std::string>{"state:scrub_blip_artifacts", "progress:0/2:",
                                        "progress:0/2:", "progress:2/2:", "state:null"}));
}

TEST_F(CaptionCommandsTest, CleanUpReportsEverySixtyFourthChunkAndRefreshesWhenNoneFound) {
    int refreshes = 0;
    harness.state().pipeline->index_changed->set([&] { ++refreshes; });
    EXPECT_EQ(harness.call("scrub_blip_artifacts_command").value(),
              json::OrderedJson::parse(R"({"scanned":0,"updated":0})"));
    EXPECT_EQ(refreshes, 1);

    // 130 is 2 × 64 + 2, so the run passes the reports at 64 and 128 and still needs a closing one
    // at 130.
    std::vector<std::string> texts(130, "arafed cat");
    add_indexed_file(db(), {.path = "/p/many.png", .extension = "png", .chunks = texts});
    harness.app->clear_events();
    EXPECT_EQ(harness.call("scrub_blip_artifacts_command").value()["updated"], 130);
    EXPECT_EQ(task_trail(*harness.app),
              (std::vector<std::string>{"state:scrub_blip_artifacts",
                                        "progress:0/130:", "progress:0/130:", "progress:64/130:",
                                        "progress:128/130:", "progress:130/130:", "state:null"}));
}

}  // namespace
}  // namespace app_lib::test
