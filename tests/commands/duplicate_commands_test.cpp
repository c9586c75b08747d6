// The duplicate commands through the dispatcher, over a real database and the
// application's vector stores: identical groups, near groups by extension
// bucket and store, the drop rule for groups already reported as identical,
// and the maintenance job's life cycle in the task slot.
#include <gtest/gtest.h>

#include "support/command_harness.h"
#include "support/maintenance_fixtures.h"

namespace app_lib::test {
namespace {

// Fills the index and the two vector stores directly, then reads the commands' JSON reports.
class DuplicateCommandsTest : public ::testing::Test {
  protected:
    // Without a hash a file takes no part in the identical groups, even when sizes match, so the
    // near tests can leave it out.
    std::int64_t add(const std::string& path, const std::string& extension, std::int64_t size = 100,
                     std::optional<std::string> hash = std::nullopt,
                     std::string indexed_at = "2026-01-01T00:00:00+00:00") {
        return add_indexed_file(*harness.state().db, {.path = path,
                                                      .extension = extension,
                                                      .size_bytes = size,
                                                      .content_hash = std::move(hash),
                                                      .indexed_at = std::move(indexed_at)})
            .id;
    }
    // The similarity is measured against a vector built with 1.0, so a file at 1.0 and one at 0.99
    // compare at 0.99. Text vectors have 16 values here, image vectors 512.
    void text_vector(std::int64_t file_id, float similarity) {
        add_vector(*harness.state().pipeline->vector_store, file_id,
                   vector_at_similarity(16, similarity));
    }
    void image_vector(std::int64_t file_id, float similarity) {
        add_vector(*harness.state().pipeline->clip_vector_store, file_id,
                   vector_at_similarity(512, similarity));
    }
    // For calls expected to succeed: a failure is recorded in the test, and null is returned in
    // place of the report.
    json::OrderedJson find_all(double threshold) {
        auto found = harness.call("find_all_duplicates", {{"threshold", threshold}});
        EXPECT_TRUE(found) << found.error().message();
        return found.value_or(nullptr);
    }
    // Keeps the report's order of groups and of files, since tests check that order too.
    static std::vector<std::vector<std::string>> group_paths(const json::OrderedJson& report) {
        std::vector<std::vector<std::string>> groups;
        for (const auto& group : report["groups"]) {
            auto& paths = groups.emplace_back();
            for (const auto& file : group["files"]) paths.push_back(file["path"]);
        }
        return groups;
    }

    CommandHarness harness;
};

// Groups are ranked by their number of files, not by bytes: five files of 10 bytes come before two
// of 1000.
TEST_F(DuplicateCommandsTest, IdenticalGroupsLargestFirstEachOldestIndexedFirst) {
    // The newer file is added first, so finding x1.txt in front shows that the order follows the
    // indexing date and not the row id.
    add("/a/x2.txt", "txt", 1000, "h1", "2026-02-01T00:00:00+00:00");
    add("/a/x1.txt", "txt", 1000, "h1", "2026-01-01T00:00:00+00:00");
    for (int i = 0; i < 5; ++i) add("/b/y" + std::to_string(i) + ".txt", "txt", 10, "h2");
    add("/c/alone.txt", "txt", 10, "h3");

    auto found = harness.call("find_duplicates");
    ASSERT_TRUE(found) << found.error().message();
    ASSERT_EQ((*found)["total_groups"], 2);
    EXPECT_EQ((*found)["groups"][0]["count"], 5);
    EXPECT_EQ((*found)["groups"][1]["files"][0]["path"], "/a/x1.txt");
    EXPECT_EQ((*found)["groups"][1]["wasted_bytes"], 1000);
    EXPECT_FALSE((*found)["groups"][1].contains("match_type"));
    // Four spare copies of 10 bytes and one of 1000 give 1040.
    EXPECT_EQ((*found)["total_wasted_bytes"], 1040);
    EXPECT_TRUE(harness.app->events().empty());  // no slot, no events

    // No file here has a vector, so the report holds the identical groups alone, now marked with
    // their match type.
    const auto all = find_all(1.0);
    EXPECT_EQ(all["groups"][0]["match_type"], "identical");
    EXPECT_EQ(all["total_wasted_bytes"], 1040);
}

// Similarity alone is not enough: c.docx and 3.png have the same vector as a file in another
// bucket and must stay out of its group.
TEST_F(DuplicateCommandsTest, NearGroupsStayWithinOneExtensionAndItsStore) {
    // Text files: PDF and pdf share a bucket, docx does not.
    text_vector(add("/d/a.pdf", "PDF", 1000), 1.0f);
    text_vector(add("/d/b.pdf", "pdf", 800), 0.99f);
    text_vector(add("/d/c.docx", "docx", 1000), 1.0f);
    text_vector(add("/d/small.pdf", "pdf", 700), 1.0f);  // ratio 0.7 to a.pdf, 0.875 to b.pdf
    // Images through the image store: JPG and jpg share, png does not.
    image_vector(add("/p/1.JPG", "JPG"), 1.0f);
    image_vector(add("/p/2.jpg", "jpg"), 0.96f);
    image_vector(add("/p/3.png", "png"), 1.0f);
    // An image whose only vector lies in the text store is never compared.
    text_vector(add("/p/4.jpg", "jpg"), 1.0f);

    const auto all = find_all(0.9);
    const auto groups = group_paths(all);
    ASSERT_EQ(groups.size(), 2u) << all.dump();
    // small.pdf is too small to pair with a.pdf directly and joins the group through b.pdf.
    std::vector<std::string> pdfs{"/d/a.pdf", "/d/b.pdf", "/d/small.pdf"};
    std::vector<std::string> jpgs{"/p/1.JPG", "/p/2.jpg"};
    // The test leaves the order of the two near groups open and accepts either one first.
    EXPECT_TRUE((groups[0] == pdfs && groups[1] == jpgs) ||
                (groups[0] == jpgs && groups[1] == pdfs))
        << all.dump();
    for (const auto& group : all["groups"]) EXPECT_EQ(group["match_type"], "near");
}

// A near group is dropped when its files already form an identical group, but one further file
// keeps it with the identical ones included. Adding up the mixed report's groups would give 100 +
// 200 = 300, whereas the total counts a file once.
TEST_F(DuplicateCommandsTest, NearGroupsOfIdenticalFilesAloneAreDroppedMixedOnesKeptWhole) {
    const auto a = add("/t/a.txt", "txt", 100, "same");
    const auto b = add("/t/b.txt", "txt", 100, "same");
    text_vector(a, 1.0f);
    text_vector(b, 1.0f);
    auto identical_only = find_all(0.9);
    ASSERT_EQ(identical_only["total_groups"], 1);

    // 100 / 110 is about 0.91, well within the size ratio, and the file has no hash, so it can
    // only match as near.
    text_vector(add("/t/c.txt", "txt", 110), 0.99f);
    const auto mixed = find_all(0.9);
    ASSERT_EQ(mixed["total_groups"], 2);
    // Identical groups come first in the report, so the near group stands at index 1.
    EXPECT_EQ(group_paths(mixed)[1],
              (std::vector<std::string>{"/t/a.txt", "/t/b.txt", "/t/c.txt"}));
    // Keeping c.txt (110 bytes) frees a.txt and b.txt once each.
    EXPECT_EQ(mixed["total_wasted_bytes"], 200);
}

TEST_F(DuplicateCommandsTest, TheJobReportsBothStagesAndReleasesTheSlot) {
    text_vector(add("/t/a.txt", "txt"), 1.0f);
    // The comparing stage is announced even though a single file leaves nothing to compare.
    find_all(0.5);
    EXPECT_EQ(task_trail(*harness.app),
              (std::vector<std::string>{"state:find_duplicates",
                                        "progress:0/0:Scanning for identical files…",
                                        "progress:0/0:Comparing similar files…", "state:null"}));
    harness.app->clear_events();
    // At a threshold of 0.999 the near stage is skipped along with its message.
    find_all(0.999);
    EXPECT_EQ(
        task_trail(*harness.app),
        (std::vector<std::string>{"state:find_duplicates",
                                  "progress:0/0:Scanning for identical files…", "state:null"}));
}

TEST_F(DuplicateCommandsTest, GamingModeAndABusySlotRefuseWithoutTouchingTheSlot) {
    harness.state().app_mode->store(tasks::AppMode::performance);
    // The performance mode lets this job run, although the same mode stops a caption backfill.
    EXPECT_TRUE(harness.call("find_all_duplicates", {{"threshold", 0.9}}));

    harness.state().app_mode->store(tasks::AppMode::gaming);
    auto blocked = harness.call("find_all_duplicates", {{"threshold", 0.9}});
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message(), "mode_blocked:gaming");
    // The plain search for identical files takes no slot and is not held back by the mode.
    EXPECT_TRUE(harness.call("find_duplicates"));  // no gate

    harness.state().app_mode->store(tasks::AppMode::active);
    ASSERT_TRUE(tasks::start_background_task(*harness.state().background_task, *harness.app,
                                             tasks::TaskKind::backfill_captions));
    // Drops the event sent by taking the slot, so the check for no events below covers the refused
    // call alone.
    harness.app->clear_events();
    auto busy = harness.call("find_all_duplicates", {{"threshold", 0.9}});
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message(), "task_already_running:backfill_captions");
    EXPECT_TRUE(harness.app->events().empty());
    // The other job must still hold the slot after the refusal.
    EXPECT_TRUE(tasks::current_background_task(*harness.state().background_task).value());
}

}  // namespace
}  // namespace app_lib::test
