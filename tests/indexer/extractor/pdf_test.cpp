// PDF extraction: page texts joined with page markers, the OCR fallback for
// nearly empty text layers, and damaged files.
#include "indexer/extractor/pdf.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/tesseract_ocr.h"
#include "support/image_ocr_fake.h"
#include "support/pdf_fixtures.h"
#include "support/temp_dir.h"

namespace app_lib::indexer::extractor {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Expected texts are built with the extractor's own marker function, so these tests fix where
// markers stand and not how they are worded.
std::string marker(std::uint64_t page) {
    return page_break_marker(PageKind::page, page);
}

// `count` words: "w1 w2 ...".
std::string words(int count, const std::string& stem = "w") {
    std::string text;
    // The words are numbered from 1 and parted by single spaces, with none at the ends, so the
    // count passed in is exactly the word count that the OCR limit sees. A count of 0 gives an
    // empty string.
    for (int i = 1; i <= count; ++i) text += (i > 1 ? " " : "") + stem + std::to_string(i);
    return text;
}

class PdfExtractionTest : public ::testing::Test {
  protected:
    // Writes to one fixed name, so a second call in the same test replaces the earlier document.
    std::filesystem::path pdf(const std::vector<std::string>& pages) {
        const auto path = dir_.path() / "doc.pdf";
        test::write_text_pdf(path, pages);
        return path;
    }

    // Passes the fixture's engines and cancel flag, so a test steers the OCR step by changing
    // those members before the call.
    Result<ExtractedContent> extract(const std::filesystem::path& path) {
        return extract_pdf(path, engines_, cancel_);
    }

    test::TempDir dir_;
    test::FakeOcrEngineFactory engines_;
    runtime::CancelFlag cancel_;
};

// A page without text still counts and keeps its marker, which leaves two spaces between markers 2
// and 3. A line break inside a page does not make a new page.
TEST_F(PdfExtractionTest, JoinsPagesWithMarkersAndCountsPieces) {
    struct Case {
        std::vector<std::string> pages;
        std::string text;
        int page_count;
    };
    const std::string a = words(10, "a"), b = words(10, "b"), c = words(10, "c");
    const Case cases[] = {
        {{a, b, c}, a + " " + marker(2) + " " + b + " " + marker(3) + " " + c, 3},
        {{words(12)}, words(12), 1},
        {{a, "", c}, a + " " + marker(2) + "  " + marker(3) + " " + c, 3},
        {{a + "\n" + b}, a + "\n" + b, 1},
    };
    for (const Case& test_case : cases) {
        const auto result = extract(pdf(test_case.pages));
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(result->text, test_case.text);
        EXPECT_EQ(*result->metadata,
                  nlohmann::json({{"type", "pdf"}, {"page_count", test_case.page_count}}));
    }
    // The page of 12 words is below the OCR limit, but no profile language is set, so no engine
    // can be made and its text layer stands.
    EXPECT_EQ(engines_.recognitions, 0);
}

// The limit is applied to the joined text, where a marker counts as one word. 9 + 9 words and a
// marker make 19, so OCR runs; 10 + 9 and a marker make 20, so it does not. Blank pages alone
// reach 20 at page 21, since the first page has no marker.
TEST_F(PdfExtractionTest, TriesOcrBelowTwentyWordsMarkersIncluded) {
    engines_.profile_language = "eng";
    engines_.add_language("eng", "recognised text");
    struct Case {
        std::vector<std::string> pages;  // none: `blank_pages` empty pages
        int blank_pages;
        bool ocr;
    };
    const Case cases[] = {
        {{words(9), words(9)}, 0, true},    // 18 words and one marker
        {{words(10), words(9)}, 0, false},  // 20 with the marker
        {{}, 20, true},                     // 19 markers alone
        {{}, 21, false},                    // 20 markers alone
    };
    for (const Case& test_case : cases) {
        auto path = dir_.path() / "blank.pdf";
        if (test_case.blank_pages > 0) {
            test::write_blank_pdf(path, test_case.blank_pages);
        } else {
            path = pdf(test_case.pages);
        }
        const auto result = extract(path);
        ASSERT_TRUE(result) << result.error().message();
        // One of the two numbers is 0 in each case, so the larger is the page count. The type is
        // spelled out because size_t and int would not deduce to one type.
        const std::size_t page_count =
            std::max<std::size_t>(test_case.pages.size(), test_case.blank_pages);
        EXPECT_EQ(result->metadata->contains("ocr"), test_case.ocr) << page_count;
        EXPECT_EQ(result->text.starts_with("recognised text"), test_case.ocr);
        EXPECT_EQ((*result->metadata)["page_count"], page_count);
    }
}

TEST_F(PdfExtractionTest, OcrTextReplacesTheLayerAndStoresNormalisedWordBoxes) {
    engines_.profile_language = "eng";
    // Every page: one word over the left half of the page's top tenth.
    engines_.add_language(
        "eng", [](const platform::OcrBitmap& page) -> Result<platform::OcrRecognition> {
            // The box is given in pixels of the bitmap; the checks below expect fractions of the
            // page, 0.5 and 0.1.
            const float half = page.width / 2.0f, tenth = page.height / 10.0f;
            return test::recognition_of("  Scanned words  ", {{"Scanned", {0, 0, half, tenth}}});
        });
    const auto path = dir_.path() / "scan.pdf";
    test::write_scanned_pdf(path, {"one", "two", "three"});

    const auto result = extract(path);
    ASSERT_TRUE(result) << result.error().message();
    // Blanks are trimmed at the two ends of the whole text only. Those around the page headers
    // stay, as the pages were joined before trimming.
    EXPECT_EQ(
        result->text,
        "Scanned words  \n--- Page 2 ---\n  Scanned words  \n--- Page 3 ---\n  Scanned words");
    const nlohmann::json& metadata = *result->metadata;
    EXPECT_EQ(metadata["type"], "pdf");
    EXPECT_EQ(metadata["page_count"], 3);
    EXPECT_EQ(metadata["ocr"], true);
    // One entry per page, in page order, so the index in the array can serve as the expected page
    // number below.
    ASSERT_EQ(metadata["ocr_words"].size(), 3u);
    for (std::uint64_t page = 0; page < 3; ++page) {
        const nlohmann::json& word = metadata["ocr_words"][page];
        EXPECT_EQ(word["text"], "Scanned");
        EXPECT_EQ(word["page"], page);
        EXPECT_DOUBLE_EQ(word["x"].get<double>(), 0.0);
        EXPECT_DOUBLE_EQ(word["y"].get<double>(), 0.0);
        EXPECT_NEAR(word["width"].get<double>(), 0.5, 1e-6);
        EXPECT_NEAR(word["height"].get<double>(), 0.1, 1e-6);
    }
}

// Five words are below the limit, so OCR is wanted in all three steps. Whatever stops it,
// extraction still succeeds with the text layer and without the "ocr" key. The cancelled step
// comes last because nothing here clears the flag again.
TEST_F(PdfExtractionTest, KeepsTheTextLayerWhenOcrFindsNothingFailsOrIsCancelled) {
    const std::string layer = words(5);
    const auto path = pdf({layer});

    // Only white space recognised.
    engines_.profile_language = "eng";
    engines_.add_language("eng", " \n\t ");
    auto result = extract(path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, layer);
    EXPECT_EQ(*result->metadata, nlohmann::json({{"type", "pdf"}, {"page_count", 1}}));

    // No engine for the user's languages.
    engines_.profile_language.reset();
    result = extract(path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, layer);
    EXPECT_FALSE(result->metadata->contains("ocr"));

    // The caller gave up: no page is recognised.
    engines_.profile_language = "eng";
    // The first step did recognise a page, so the counter must go back to 0 for the check at the
    // end to mean anything.
    engines_.recognitions = 0;
    // Cancelling makes the OCR bridge return an error, but here it only costs the OCR text.
    cancel_.cancel();
    result = extract(path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, layer);
    EXPECT_FALSE(result->metadata->contains("ocr"));
    EXPECT_EQ(engines_.recognitions, 0);
}

TEST_F(PdfExtractionTest, DamagedOrMissingFilesFailWithContext) {
    const auto garbage = dir_.path() / "garbage.pdf";
    std::ofstream(garbage) << "this is plain text, not a PDF";
    const auto truncated = dir_.path() / "truncated.pdf";
    // Starts like a real PDF but breaks off inside the first object, so it gets past a look at the
    // header and fails in parsing.
    std::ofstream(truncated) << "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R";

    for (const auto& path : {garbage, truncated}) {
        const auto result = extract(path);
        ASSERT_FALSE(result) << path;
        EXPECT_THAT(result.error().message(),
                    StartsWith("the file is damaged or incomplete (PDF text extraction failed: "));
    }
    EXPECT_EQ(engines_.recognitions, 0);

    const auto missing = extract(dir_.path() / "missing.pdf");
    ASSERT_FALSE(missing);
    // A missing file must not be reported as a failed text extraction. Not has no using
    // declaration above; it is found through the namespace of its argument.
    EXPECT_THAT(missing.error().message(), Not(HasSubstr("PDF text extraction failed")));
}

// The real engine end to end: a scanned two-page document is read by OCR.
TEST(PdfOcrWithTesseractTest, RecognisesAScannedDocument) {
    test::TempDir dir;
    const auto path = dir.path() / "scan.pdf";
    test::write_scanned_pdf(path, {"INVOICE NUMBER 4711", "SECOND PAGE TOTAL"});

    platform::TesseractOcrEngineFactory engines;
    const auto result = extract_pdf(path, engines, runtime::CancelFlag());
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_THAT(result->text, HasSubstr("INVOICE"));
    EXPECT_THAT(result->text, HasSubstr("--- Page 2 ---"));
    EXPECT_THAT(result->text, HasSubstr("TOTAL"));
    const nlohmann::json& metadata = *result->metadata;
    EXPECT_EQ(metadata["page_count"], 2);
    EXPECT_EQ(metadata["ocr"], true);
    // Without this flag the loop would pass unnoticed if the engine found no such word.
    bool found_invoice = false;
    for (const nlohmann::json& word : metadata["ocr_words"]) {
        if (word["text"] != "INVOICE") continue;
        found_invoice = true;
        EXPECT_EQ(word["page"], 0);
        // The real box depends on rendering and recognition, so only bounds are checked: inside
        // the page from left to right, and starting in the top fifth.
        EXPECT_GT(word["x"].get<double>(), 0.0);
        EXPECT_LT(word["x"].get<double>() + word["width"].get<double>(), 1.0);
        EXPECT_LT(word["y"].get<double>(), 0.2);
    }
    EXPECT_TRUE(found_invoice);
}

}  // namespace
}  // namespace app_lib::indexer::extractor
