// The OCR bridge: image file selection, the language fallback for image
// files, the page loop over a PDF with its headers, word boxes, page cap and
// cancellation.
#include "indexer/extractor/ocr.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/tesseract_ocr.h"
#include "support/image_fixtures.h"
#include "support/image_ocr_fake.h"
#include "support/pdf_fixtures.h"
#include "support/temp_dir.h"

namespace app_lib::indexer::extractor {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The ending is compared without regard to case, and only the last one counts, so "scan.png.txt"
// is refused. A bare "png" or ".png" has no extension in the sense of a path and is refused too.
TEST(IsOcrImageTest, ChoosesByExtension) {
    const std::pair<const char*, bool> cases[] = {
        {"scan.PNG", true}, {"scan.tiff", true},  {"a/b.tif", true},       {"x.bmp", true},
        {"x.webp", true},   {"photo.jpg", false}, {"photo.jpeg", false},   {"png", false},
        {".png", false},    {"notes.", false},    {"scan.png.txt", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(is_ocr_image(name), expected) << name;
}

// Each test gets a fresh fixture. No profile language is set at first, so a test that expects
// recognition must set one and add its language, or engine creation fails.
class OcrBridgeTest : public ::testing::Test {
  protected:
    // Writes the same small image on each call. At 200 by 120 pixels it is far below the size at
    // which images are shrunk.
    std::filesystem::path image() {
        const auto path = dir_.path() / "scan.png";
        test::write_text_png(path, "X", 200, 120);
        return path;
    }

    // A script that answers call n (from 0) with texts[n], the last one repeated,
    // each with one word over the left half of the bitmap's top tenth.
    static test::FakeOcrEngineFactory::Script pages_script(std::vector<std::string> texts) {
        // The count lives behind a shared pointer so that copies of the returned function advance
        // the same counter, and so that the non-mutable lambda can change it.
        auto calls = std::make_shared<std::size_t>(0);
        return [texts, calls](const platform::OcrBitmap& page) -> Result<platform::OcrRecognition> {
            // With one text, call 49 gives min(49, 0) = 0 and repeats it. The list must not be
            // empty, because size() - 1 would then wrap round.
            const std::string& text = texts[std::min(*calls, texts.size() - 1)];
            ++*calls;
            return test::recognition_of(text,
                                        {{"w", {0, 0, page.width / 2.0f, page.height / 10.0f}}});
        };
    }

    test::TempDir dir_;
    test::FakeOcrEngineFactory engines_;
    runtime::CancelFlag cancel_;
};

// The fallback goes on past the empty French result and stops at German, whose 6 bytes beat the
// first text. Spanish would give even more but is not asked, so the first improvement wins, not
// the best one.
TEST_F(OcrBridgeTest, ImageLanguageFallbackStopsAtTheFirstLongerText) {
    engines_.profile_language = "eng";
    engines_.add_language("eng", " ab ");
    engines_.add_language("fra", "");
    engines_.add_language("deu", "abcdef");
    engines_.add_language("spa", "a much longer text");

    const auto text = ocr_image_file(image(), engines_);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, "abcdef");
    // "eng" appears twice: once for the profile, then again as the fallback starts, since the
    // language already used is not skipped.
    EXPECT_THAT(engines_.created, ElementsAre("eng", "eng", "fra", "deu"));
}

// A fallback text must be longer to replace the first one. "xy" has no more letters than "ab", so
// the first text is returned, with its outer blanks intact.
TEST_F(OcrBridgeTest, ImageKeepsTheFirstTextWhenNoLanguageDoesBetter) {
    engines_.profile_language = "eng";
    engines_.add_language("eng", " ab ");
    engines_.add_language("fra", "xy");
    engines_.add_language("ita",
                          [](const platform::OcrBitmap&) -> Result<platform::OcrRecognition> {
                              // A failure in a fallback language must not turn the whole call into
                              // an error, as a usable text already exists.
                              return fail("recognition failed");
                          });
    const auto text = ocr_image_file(image(), engines_);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, " ab ");
}

// The text has ten bytes without its outer blanks and 14 with them. That is enough to end the
// search after a single engine, even though German would return more.
TEST_F(OcrBridgeTest, ImageWithEnoughTextTriesNoOtherLanguage) {
    engines_.profile_language = "eng";
    engines_.add_language("eng", "  ten bytes!  ");
    engines_.add_language("deu", "a much longer text");
    const auto text = ocr_image_file(image(), engines_);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "  ten bytes!  ");
    EXPECT_THAT(engines_.created, ElementsAre("eng"));
}

TEST_F(OcrBridgeTest, LargeImagesAreShrunkToThePageCapBeforeRecognition) {
    // A blank poster of 16000 pixels once took 860 MB; it is read at 8000.
    engines_.profile_language = "eng";
    // Collects the bitmap sizes that reach the engine. The script returns a long text, so no
    // fallback runs and each image adds just one entry.
    std::vector<std::pair<int, int>> seen;
    engines_.add_language(
        "eng", [&](const platform::OcrBitmap& bitmap) -> Result<platform::OcrRecognition> {
            seen.emplace_back(bitmap.width, bitmap.height);
            // Rows may carry padding, so the buffer is measured by bytes_per_row and not by width.
            // The cast comes first to do the product in size_t.
            EXPECT_GE(bitmap.pixels.size(), std::size_t(bitmap.bytes_per_row) * bitmap.height);
            return test::recognition_of("enough text to stop here");
        });
    const auto wide = dir_.path() / "banner.png";
    test::write_text_png(wide, "X", 16000, 40);
    const auto tall = dir_.path() / "strip.png";
    test::write_text_png(tall, "X", 30, 9000);
    ASSERT_TRUE(ocr_image_file(wide, engines_));
    ASSERT_TRUE(ocr_image_file(tall, engines_));
    ASSERT_TRUE(ocr_image_file(image(), engines_));
    // The longer side is brought to 8000 and the other follows in proportion: 40 * 8000 / 16000 =
    // 20, and 30 * 8000 / 9000 = 26.7, rounded to 27. The small image passes unchanged.
    EXPECT_THAT(seen, ElementsAre(std::pair{8000, 20}, std::pair{27, 8000}, std::pair{200, 120}));
}

TEST_F(OcrBridgeTest, FailsWithoutAnEngineOrADecodableImage) {
    const auto scan = dir_.path() / "scan.pdf";
    test::write_blank_pdf(scan, 1);
    // No profile language has been set yet, so this part must come before the assignment below.
    EXPECT_EQ(ocr_image_file(image(), engines_).error().message(), "Failed to create OCR engine");
    EXPECT_EQ(ocr_pdf_file(scan, engines_, cancel_).error().message(),
              "Failed to create OCR engine");

    engines_.profile_language = "eng";
    engines_.add_language("eng", "text");
    const auto garbage = dir_.path() / "garbage.png";
    std::ofstream(garbage) << "not an image at all";
    EXPECT_FALSE(ocr_image_file(garbage, engines_));
    EXPECT_FALSE(ocr_image_file(dir_.path() / "missing.bmp", engines_));
    EXPECT_FALSE(ocr_pdf_file(garbage, engines_, cancel_));
    // Unreadable input is rejected before the engine sees a bitmap, although an engine is
    // available by now.
    EXPECT_EQ(engines_.recognitions, 0);
}

TEST_F(OcrBridgeTest, PdfPagesGetHeadersExceptTheFirstAndBlankPagesNone) {
    engines_.profile_language = "eng";
    engines_.add_language("eng", pages_script({" \n", "second\n", "", "fourth"}));
    const auto scan = dir_.path() / "scan.pdf";
    test::write_blank_pdf(scan, 4);

    const auto result = ocr_pdf_file(scan, engines_, cancel_);
    ASSERT_TRUE(result) << result.error().message();
    // The header carries its own line break in front, even when nothing precedes it because page 1
    // was blank. Page texts are added as they are, so the break ending "second" and the one
    // opening the next header leave an empty line.
    EXPECT_EQ(result->text, "\n--- Page 2 ---\nsecond\n\n--- Page 4 ---\nfourth");
    // Words are kept from blank pages too, each with its page index from 0.
    ASSERT_EQ(result->words.size(), 4u);
    for (std::uint64_t page = 0; page < 4; ++page) {
        const OcrWord& word = result->words[page];
        EXPECT_EQ(word.page, page);
        EXPECT_EQ(word.x, 0.0);
        // The script's box is half the bitmap wide and a tenth high. Words are stored as fractions
        // of the page, so the bitmap's resolution drops out; the tolerance covers float division.
        EXPECT_NEAR(word.width, 0.5, 1e-6);
        EXPECT_NEAR(word.height, 0.1, 1e-6);
    }
}

// One failed page costs only its own text. The next page keeps its real number, so the header says
// 2 although it is the first text found.
TEST_F(OcrBridgeTest, PdfSkipsPagesWhoseRecognitionFails) {
    engines_.profile_language = "eng";
    auto calls = std::make_shared<int>(0);
    engines_.add_language("eng",
                          [calls](const platform::OcrBitmap&) -> Result<platform::OcrRecognition> {
                              if (++*calls == 1) return fail("engine error");
                              return test::recognition_of("later page");
                          });
    const auto scan = dir_.path() / "scan.pdf";
    test::write_blank_pdf(scan, 2);
    const auto result = ocr_pdf_file(scan, engines_, cancel_);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, "\n--- Page 2 ---\nlater page");
}

TEST_F(OcrBridgeTest, PdfStopsAfterFiftyPages) {
    engines_.profile_language = "eng";
    engines_.add_language("eng", pages_script({"page text"}));
    const auto scan = dir_.path() / "long.pdf";
    // Two pages more than the cap, so stopping at the cap can be told apart from reaching the end
    // of the document.
    test::write_blank_pdf(scan, 52);

    const auto result = ocr_pdf_file(scan, engines_, cancel_);
    ASSERT_TRUE(result);
    EXPECT_EQ(engines_.recognitions, 50);
    EXPECT_THAT(result->text, HasSubstr("--- Page 50 ---"));
    EXPECT_THAT(result->text, Not(HasSubstr("--- Page 51 ---")));
    // Word pages count from 0 and headers from 1, so the last page read is 49 here and 50 in the
    // text.
    EXPECT_EQ(result->words.back().page, 49u);
}

// The flag is set during the first recognition and noticed before the second. The text already
// read is dropped: the result is an error, not a partial document.
TEST_F(OcrBridgeTest, PdfStopsBetweenPagesOnceCancelled) {
    engines_.profile_language = "eng";
    engines_.add_language("eng",
                          [this](const platform::OcrBitmap&) -> Result<platform::OcrRecognition> {
                              cancel_.cancel();  // the caller gives up while the first page is read
                              return test::recognition_of("first");
                          });
    const auto scan = dir_.path() / "scan.pdf";
    test::write_blank_pdf(scan, 5);
    const auto result = ocr_pdf_file(scan, engines_, cancel_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "OCR cancelled");
    EXPECT_EQ(engines_.recognitions, 1);
}

// JSON has no NaN or infinity, so such coordinates become null while the word itself is kept. The
// finite values are exact binary fractions, which lets the test compare with plain equality.
TEST(OcrWordsToJsonTest, WritesSixKeysAndNullForNonFiniteCoordinates) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const nlohmann::json json =
        ocr_words_to_json({{"Hello", 0.25, 0.5, 0.125, 0.0625, 0}, {"x", nan, inf, -inf, 1, 3}});
    EXPECT_EQ(json, nlohmann::json::parse(R"([
        {"text": "Hello", "x": 0.25, "y": 0.5, "width": 0.125, "height": 0.0625, "page": 0},
        {"text": "x", "x": null, "y": null, "width": null, "height": 1.0, "page": 3}])"));
    // No words must give an empty array, not null.
    EXPECT_EQ(ocr_words_to_json({}), nlohmann::json::array());
}

// The real engine on a real image file.
TEST(OcrImageWithTesseractTest, ReadsLargeClearText) {
    test::TempDir dir;
    const auto path = dir.path() / "note.png";
    test::write_text_png(path, "QUARTERLY REPORT\nBudget 2024", 900, 260);
    platform::TesseractOcrEngineFactory engines;
    const auto text = ocr_image_file(path, engines);
    ASSERT_TRUE(text) << text.error().message();
    // Only two words are looked for, which leaves the engine free in line breaks and spacing.
    EXPECT_THAT(*text, HasSubstr("QUARTERLY"));
    EXPECT_THAT(*text, HasSubstr("Budget"));
}

}  // namespace
}  // namespace app_lib::indexer::extractor
