// The files of a folder whose text the index lacks, through the dispatcher
// after a real folder run: every file that could not be read with its
// reason (a file gone since is not named), the files held by name only with
// why, and the retry that reads the refused files again at the next run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/command_harness.h"
#include "support/counting_extraction.h"
#include "support/fake_text_embedder.h"
#include "support/folder_rows.h"
#include "support/zip_fixture.h"

namespace app_lib::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// Fills a folder with files that fail in different ways, indexes it once before each test and asks
// the dispatcher what became of them. Files of a supported type with bad contents end up in the
// unreadable list, the legacy types in counts by extension. A fake embedder takes the place of the
// text model. Refused files are remembered between runs, so the order of run, retry and run
// decides whether they are extracted again.
class UnreadFilesCommandsTest : public testing::Test {
  protected:
    void SetUp() override {
        harness.state().pipeline->embedder.set(std::make_shared<FakeTextEmbedder>(16));
        add_folder_row(*harness.state().db, folder());
        fs::copy_file(fs::path(QS_FIXTURES_DIR) / "extraction" / "password.docx",
                      docs.path() / "locked.docx");
        write_file(docs.path() / "broken.xlsx", "not a workbook");
        write_file(docs.path() / "vanishing.docx", "not a document");
        write_file(docs.path() / "old.doc", "a legacy word file");
        // The upper-case extension falls into the same doc group, which brings its count to 2.
        write_file(docs.path() / "older.DOC", "another one");
        write_file(docs.path() / "deck.ppt", "a legacy deck");
        write_file(docs.path() / "notes.txt", "read in full");
        ASSERT_TRUE(harness.index_folder(docs.path()));
        // Removed only after the run, so that the index has met a file that is no longer there
        // when the list is asked for.
        fs::remove(docs.path() / "vanishing.docx");
    }
    std::string folder() const { return docs.path().string(); }
    // Read again as plain Json, the type of the expected values. A refused call is reported and
    // gives a null value.
    json::Json unread() {
        auto answer = harness.call("list_unread_files", {{"path", folder()}});
        EXPECT_TRUE(answer) << answer.error().message();
        return answer ? json::Json::parse(answer->dump()) : json::Json();
    }

    TempDir docs;
    CommandHarness harness;
};

TEST_F(UnreadFilesCommandsTest, ListsEveryUnreadableFileWithItsReasonAndTheNameOnlyCounts) {
    const json::Json answer = unread();
    ASSERT_EQ(answer["unreadable"].size(), 2u) << answer.dump();
    EXPECT_EQ(answer["unreadable"][0]["path"], (docs.path() / "broken.xlsx").string());
    EXPECT_EQ(answer["unreadable"][1]["path"], (docs.path() / "locked.docx").string());
    EXPECT_THAT(answer["unreadable"][1]["reason"].get<std::string>(),
                HasSubstr("protected by a password"));
    EXPECT_EQ(answer["unreadable"][1]["size_bytes"], fs::file_size(docs.path() / "locked.docx"));

    EXPECT_EQ(answer["name_only"], json::Json::parse(R"([
                  {"extension": "doc", "file_count": 2,
                   "reason": "Word 97–2003 documents (.doc) are not read"},
                  {"extension": "ppt", "file_count": 1,
                   "reason": "PowerPoint 97–2003 presentations (.ppt) are not read"}])"));

    // A path that merely begins like the folder's gets an empty list and no error, whereas the
    // retry refuses a folder it does not know.
    auto elsewhere = harness.call("list_unread_files", {{"path", folder() + "-other"}});
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ((*elsewhere)["unreadable"].size(), 0u);
}

TEST_F(UnreadFilesCommandsTest, RetryReadsTheRefusedFilesAgainAtTheFolderRun) {
    // Put in place after the run of SetUp, so it counts only what the later runs extract.
    auto counting = count_extractions(harness.state());
    ASSERT_TRUE(harness.index_folder(docs.path()));
    EXPECT_EQ(counting->extractions, 0);  // remembered: not read again

    auto position = harness.call("retry_unreadable_files", {{"path", folder()}});
    ASSERT_TRUE(position) << position.error().message();
    EXPECT_EQ(*position, 1);
    EXPECT_EQ(harness.queued_paths(), std::vector<std::string>{folder()});
    // The retry forgets the refusals at once: the list is empty before the next run has read
    // anything.
    EXPECT_EQ(unread()["unreadable"].size(), 0u);
    ASSERT_TRUE(harness.index_folder(docs.path()));
    // These are broken.xlsx and locked.docx. The vanished file is gone from the disk, and the
    // unchanged notes.txt is not extracted again.
    EXPECT_EQ(counting->extractions, 2);
    EXPECT_EQ(unread()["unreadable"].size(), 2u);

    auto unknown = harness.call("retry_unreadable_files", {{"path", "/not/a/folder"}});
    ASSERT_FALSE(unknown);
    EXPECT_THAT(unknown.error().message(), HasSubstr("not in the index"));
    // The folder is known and could be retried, so the refusal is due to the mode alone.
    harness.state().app_mode->store(tasks::AppMode::gaming);
    auto blocked = harness.call("retry_unreadable_files", {{"path", folder()}});
    ASSERT_FALSE(blocked);
    EXPECT_THAT(blocked.error().message(), HasSubstr("mode_blocked:gaming"));
}

}  // namespace
}  // namespace app_lib::test
