// The re-index of PDFs indexed without OCR, through the dispatcher: which rows
// it selects, a vanished file costing only itself, the vectors saved and the
// caches refilled once, and the refusal without a text embedder.
#include <gtest/gtest.h>

#include "app/text_model.h"
#include "support/command_harness.h"
#include "support/maintenance_fixtures.h"
#include "support/pdf_fixtures.h"
#include "support/tiny_embedder.h"

namespace app_lib::test {
namespace {

class ScannedPdfCommandsTest : public ::testing::Test {
  protected:
    // Each call of index_changed is counted here instead of refreshing caches. The vectors file is
    // removed first, so that finding it after a command proves that the command saved it.
    ScannedPdfCommandsTest() {
        harness.state().pipeline->index_changed->set([this] { ++refreshes; });
        std::filesystem::remove(harness.vectors_path());
    }
    // Adds only the database row, with one chunk "old text", and writes no file. A test that wants
    // the re-index to succeed must write the PDF at the same path itself.
    std::int64_t pdf(const std::string& name, const std::string& extension,
                     std::optional<std::string> metadata = std::nullopt) {
        return add_indexed_file(*harness.state().db, {.path = (folder.path() / name).string(),
                                                      .extension = extension,
                                                      .metadata_json = std::move(metadata),
                                                      .chunks = {"old text"}})
            .id;
    }
    // Counts the store's entries that carry this file id. The store holds one entry per chunk, so
    // a fully embedded file gives as many as it has chunks.
    std::size_t vectors_of(std::int64_t file_id) {
        return harness.state().pipeline->vector_store->read([&](const auto& store) {
            return static_cast<std::size_t>(std::ranges::count(store.file_ids(), file_id));
        });
    }

    CommandHarness harness{kTinyEmbedderDimension};
    TempDir folder;
    int refreshes = 0;
};

TEST_F(ScannedPdfCommandsTest, ReindexesPdfsWithoutOcrWordsOneAfterAnother) {
    app::install_text_embedder(harness.state(), tiny_embedder());
    write_text_pdf(folder.path() / "report.PDF", {"quarterly revenue grew strongly"});
    const auto report = pdf("report.PDF", "PDF");
    // Its metadata has no ocr_words, so the row is selected, and reading it then fails.
    pdf("gone.pdf", "pdf", R"({"pages":1})");  // never written to disk
    pdf("scanned.pdf", "pdf", R"({"ocr_words":[{"text":"x","page":0}]})");
    // Stays out as well: the expected total of 2 shows that the text ocr_words in the metadata is
    // enough, even as the value of another key.
    pdf("titled.pdf", "pdf", R"({"title":"ocr_words"})");
    pdf("notes.txt", "txt");

    auto result = harness.call("reindex_scanned_pdfs");
    ASSERT_TRUE(result) << result.error().message();
    // Five rows went in and two are selected, report.PDF despite its upper-case extension and
    // gone.pdf. One succeeds and one fails, and the call as a whole still succeeds.
    EXPECT_EQ(*result, json::OrderedJson::parse(R"({"reindexed":1,"failed":1,"total":2})"));

    // Looked up by path, because the re-index stores the file under a new id.
    const auto row = harness.state().db->get_file_by_path((folder.path() / "report.PDF").string());
    ASSERT_TRUE(row.value());
    const auto chunks = harness.state().db->get_chunks_for_file((*row)->id).value();
    ASSERT_FALSE(chunks.empty());
    EXPECT_NE(chunks[0].text.find("quarterly revenue"), std::string::npos);
    EXPECT_EQ(vectors_of((*row)->id), chunks.size());
    EXPECT_NE((*row)->id, report);  // the row was replaced
    EXPECT_TRUE(std::filesystem::exists(harness.vectors_path()));
    EXPECT_EQ(refreshes, 1);
    // The number before the slash counts finished files, so each name appears before its file is
    // handled. A failed file counts as finished too, and the last step has no name.
    EXPECT_EQ(task_trail(*harness.app),
              (std::vector<std::string>{"state:reindex_scanned_pdfs", "progress:0/2:report.PDF",
                                        "progress:1/2:gone.pdf", "progress:2/2:", "state:null"}));
}

TEST_F(ScannedPdfCommandsTest, NothingToDoTouchesNeitherVectorsNorCaches) {
    // An empty word list still marks the PDF as read with OCR. No embedder is installed here
    // either, yet the call succeeds, since no row needs one.
    pdf("scanned.pdf", "pdf", R"({"ocr_words":[]})");
    EXPECT_EQ(harness.call("reindex_scanned_pdfs").value(),
              json::OrderedJson::parse(R"({"reindexed":0,"failed":0,"total":0})"));
    EXPECT_EQ(refreshes, 0);
    EXPECT_FALSE(std::filesystem::exists(harness.vectors_path()));
    EXPECT_EQ(task_trail(*harness.app), (std::vector<std::string>{"state:reindex_scanned_pdfs",
                                                                  "progress:0/0:", "state:null"}));
}

TEST_F(ScannedPdfCommandsTest, WithoutATextEmbedderNothingIsReindexed) {
    write_text_pdf(folder.path() / "report.pdf", {"some words"});
    const auto report = pdf("report.pdf", "pdf");
    auto refused = harness.call("reindex_scanned_pdfs");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "text embedder not loaded — wait until the models have loaded, then try again");
    // The refusal comes before the old row is replaced, so the file stays searchable by its old
    // text.
    EXPECT_EQ(harness.state().db->get_chunks_for_file(report).value()[0].text, "old text");
    EXPECT_EQ(refreshes, 0);
    // The refused call must release the task slot, or the start below would fail.
    EXPECT_EQ(task_trail(*harness.app).back(), "state:null");

    ASSERT_TRUE(tasks::start_background_task(*harness.state().background_task, *harness.app,
                                             tasks::TaskKind::scrub_blip_artifacts));
    // There is still no embedder, so this message also shows that the task slot is checked before
    // the embedder.
    EXPECT_EQ(harness.call("reindex_scanned_pdfs").error().message(),
              "task_already_running:scrub_blip_artifacts");
}

}  // namespace
}  // namespace app_lib::test
