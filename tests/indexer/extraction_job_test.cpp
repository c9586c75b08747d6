// Extraction in worker processes against extraction in this process: the
// same results and errors through the real worker program, and a worker that
// really crashes or hangs failing only the file it was reading.
#include "indexer/extraction_job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "indexer/extractor/extractor.h"
#include "support/image_ocr_fake.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace app_lib::indexer {
namespace {

using namespace std::chrono_literals;
using Kind = ExtractionFailure::Kind;

// The fake OCR engine serves only the extraction done in this process; the workers are separate
// programs and do not use it.
class ExtractionJobTest : public testing::Test {
  protected:
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const auto path = dir_.path() / name;
        test::write_file(path, bytes);
        return path;
    }
    // Writes a package with just the document part and one paragraph. The text goes into the XML
    // unescaped, so it must not contain markup characters.
    std::filesystem::path write_docx(const std::string& name, const std::string& text) {
        const auto path = dir_.path() / name;
        test::write_zip(
            path, {{"word/document.xml",
                    test::docx_document_xml("<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>")}});
        return path;
    }

    test::TempDir dir_;
    test::FakeOcrEngineFactory ocr_;
};

TEST_F(ExtractionJobTest, WorkersGiveWhatExtractionInThisProcessGives) {
    const auto workers = worker_process_extraction({.executable = QS_EXTRACTOR_WORKER});
    // Cell A1 is of type "s", so its 0 is an index into the shared strings and stands for the
    // accented word, while B1 holds its number directly. The accent also shows that UTF-8 survives
    // the way back from the worker.
    test::write_xlsx(
        dir_.path() / "book.xlsx",
        {"<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>2.5</v></c></row>"},
        {"caf\xC3\xA9"});
    // Covers readable files, a damaged workbook and two paths that are never created.
    const std::filesystem::path files[] = {
        dir_.path() / "book.xlsx",
        write_docx("report.docx", "Quarterly figures"),
        write("notes.txt", "plain words\n"),
        dir_.path() / "no such file.txt",
        write("garbage.xlsx", "not a workbook"),
        dir_.path() / "picture.png",
    };
    for (const auto& path : files) {
        // The expected value is computed here, not written out, so the test holds the two ways
        // equal whatever the extractor returns.
        const auto expected = extractor::extract_file(path, ocr_);
        const auto got = workers->extract(path, 30s);
        ASSERT_EQ(got.has_value(), expected.has_value()) << path;
        if (expected) {
            EXPECT_EQ(got->text, expected->text) << path;
            EXPECT_EQ(got->metadata, expected->metadata) << path;
        } else {
            // An ordinary extraction error must arrive as failed, not as timed_out, with its
            // message unchanged.
            EXPECT_EQ(got.error().kind, Kind::failed) << path;
            EXPECT_EQ(got.error().message, expected.error().message()) << path;
        }
    }
}

TEST_F(ExtractionJobTest, ACrashOrAHangFailsOnlyThatFile) {
    // One extraction object serves the whole test, so each good file read after a fault shows that
    // it has recovered.
    const auto workers = worker_process_extraction({.executable = QS_FAULT_WORKER});
    const auto good = write_docx("good.docx", "still readable");

    // The faulty files all contain the same single byte, so only their names tell the worker what
    // to do. Signal 11 is a segmentation fault, and the 30 seconds keep the crash from being taken
    // for a timeout.
    const auto crashed = workers->extract(write("fault-crash.xlsx", "x"), 30s);
    ASSERT_FALSE(crashed);
    EXPECT_EQ(crashed.error().kind, Kind::failed);
    EXPECT_EQ(crashed.error().message, "extraction failed: the extractor stopped (signal 11)");
    const auto after_crash = workers->extract(good, 30s);
    ASSERT_TRUE(after_crash) << after_crash.error().message;
    EXPECT_EQ(after_crash->text, "still readable");

    // The short limit keeps the test quick and must run out while the worker sleeps.
    const auto hung = workers->extract(write("fault-sleep.pdf", "x"), 300ms);
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().kind, Kind::timed_out);
    EXPECT_TRUE(workers->extract(good, 30s));

    // OCR reports the same crash without the "extraction failed: " prefix.
    const auto ocr = workers->ocr_image(write("fault-crash.png", "x"), 30s);
    ASSERT_FALSE(ocr);
    EXPECT_EQ(ocr.error().message(), "the extractor stopped (signal 11)");
}

}  // namespace
}  // namespace app_lib::indexer
