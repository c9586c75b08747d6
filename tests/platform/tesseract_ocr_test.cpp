// The Tesseract engine: language choice from the locale and the installed
// data, and recognition of a bitmap into lines of words with pixel boxes.
#include "platform/tesseract_ocr.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <cairo.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace app_lib::platform {
namespace {

using ::testing::ElementsAre;

// The factory tests link to files in this folder and the engine test loads its English data
// straight from it, so they need Tesseract 5 data installed at this exact path.
const std::filesystem::path system_data_dir = "/usr/share/tesseract-ocr/5/tessdata";

// The table covers the shapes a locale name can take. An encoding suffix is ignored, the region
// picks the script for Chinese (TW gives chi_tra, CN gives chi_sim), and a name with no language
// or an unknown one gives an empty string, not an error.
TEST(OcrLanguageOfLocaleTest, MapsLocaleNamesToTesseractCodes) {
    const std::pair<const char*, const char*> cases[] = {
        {"de_DE.UTF-8", "deu"}, {"en_GB", "eng"},       {"fr", "fra"}, {"zh_TW.UTF-8", "chi_tra"},
        {"zh_CN", "chi_sim"},   {"sr_RS@latin", "srp"}, {"C", ""},     {"POSIX", ""},
        {"C.UTF-8", ""},        {"xx_YY", ""},
    };
    for (const auto& [locale, code] : cases)
        EXPECT_EQ(ocr_language_of_locale(locale), code) << locale;
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
  public:
    // Records the current value before changing it, and a null value removes the variable. The old
    // value is copied into a string because the pointer from getenv may no longer be valid after
    // the setenv or unsetenv that follows.
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        // Newest first, so that a variable set twice ends at its first saved value. LANG below is
        // saved as the original and then as fr_FR.UTF-8; going backwards restores fr_FR.UTF-8
        // first and the original last.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                unsetenv(it->first.c_str());
            }
        }
    }

  private:
    // One entry per call to set, in call order. An empty optional means the variable was not set
    // at all, which differs from being set to an empty string.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(UserProfileOcrLanguagesTest, FollowsTheLocaleWithEnglishLast) {
    ScopedEnvironment environment;
    environment.set("LANGUAGE", "pt_BR:de");
    environment.set("LC_ALL", nullptr);
    environment.set("LC_MESSAGES", "de_AT.UTF-8");
    environment.set("LANG", "fr_FR.UTF-8");
    // LANGUAGE gives por and deu in its own order, LC_MESSAGES gives deu again, which is kept
    // once, and LANG adds fra. English is in none of the variables and still comes last.
    EXPECT_THAT(user_profile_ocr_languages(), ElementsAre("por", "deu", "fra", "eng"));

    // LC_ALL is still unset from above, so LANG alone is left. C.UTF-8 maps to no language, which
    // leaves just the English fallback.
    environment.set("LANGUAGE", nullptr);
    environment.set("LC_MESSAGES", nullptr);
    environment.set("LANG", "C.UTF-8");
    EXPECT_THAT(user_profile_ocr_languages(), ElementsAre("eng"));
}

class TesseractFactoryTest : public ::testing::Test {
  protected:
    // A data folder with English installed under the names given.
    std::filesystem::path data_dir(const std::vector<std::string>& languages) {
        // Each name links to the same English data, so a test can have "deu" installed on a
        // machine that has English only. A link that already exists makes create_symlink throw, so
        // call this once per test with distinct names.
        for (const std::string& language : languages) {
            std::filesystem::create_symlink(system_data_dir / "eng.traineddata",
                                            dir_.path() / (language + ".traineddata"));
        }
        // The osd file sits beside the languages but is not one: the test below expects the
        // available languages to be deu and eng alone.
        std::filesystem::create_symlink(system_data_dir / "osd.traineddata",
                                        dir_.path() / "osd.traineddata");
        return dir_.path();
    }

    test::TempDir dir_;
};

TEST_F(TesseractFactoryTest, ChoosesTheFirstInstalledProfileLanguage) {
    const auto dir = data_dir({"deu", "eng"});
    TesseractOcrEngineFactory factory(dir, {"fra", "deu", "eng"});
    const auto languages = factory.available_recognizer_languages();
    ASSERT_TRUE(languages);
    EXPECT_THAT(*languages, ElementsAre("deu", "eng"));
    // The profile starts with fra, which has no file here, so an engine is created only if the
    // search goes on to deu. Asking for fra by name has no such fallback and gives null.
    EXPECT_NE(factory.try_create_from_user_profile_languages(), nullptr);
    EXPECT_EQ(factory.try_create_from_language("fra"), nullptr);

    TesseractOcrEngineFactory nothing_installed(dir, {"fra", "ita"});
    EXPECT_EQ(nothing_installed.try_create_from_user_profile_languages(), nullptr);

    // A folder that does not exist must give no language list at all, rather than an empty one,
    // and creating an engine from it gives null instead of throwing.
    TesseractOcrEngineFactory missing_folder(dir / "missing", {"eng"});
    EXPECT_EQ(missing_folder.try_create_from_user_profile_languages(), nullptr);
    EXPECT_FALSE(missing_folder.available_recognizer_languages());
}

// Two lines of large black text on white, as 8-bit grey pixels.
std::vector<std::uint8_t> two_lines(int width, int height) {
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_A8, width, height), cairo_surface_destroy);
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()),
                                                          cairo_destroy);
    cairo_select_font_face(cr.get(), "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr.get(), 48);
    // The point given is the left end of the text's baseline, not its top corner. The engine test
    // expects the box of HELLO to start near x 40 and end near y 80 because of these numbers.
    cairo_move_to(cr.get(), 40, 80);
    cairo_show_text(cr.get(), "HELLO WORLD");
    cairo_move_to(cr.get(), 40, 180);
    cairo_show_text(cr.get(), "SECOND LINE");
    // Cairo requires a flush before the pixels are read directly, as drawing may still be pending.
    cairo_surface_flush(surface.get());
    // A8 holds coverage: ink is 255, so grey is its complement.
    const int stride = cairo_image_surface_get_stride(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        // Cairo's rows may be padded to a stride wider than the image, while the result is packed.
        // The source index therefore uses stride and the target index uses width.
        for (int x = 0; x < width; ++x) grey[y * width + x] = 255 - data[y * stride + x];
    }
    return grey;
}

TEST(TesseractEngineTest, RecognisesLinesOfWordsWithPixelBoxes) {
    TesseractOcrEngineFactory factory(system_data_dir, {"eng"});
    const auto engine = factory.try_create_from_user_profile_languages();
    ASSERT_NE(engine, nullptr);
    const int width = 800, height = 240;
    const std::vector<std::uint8_t> pixels = two_lines(width, height);
    // The rows from two_lines are packed, so bytes_per_row equals the width and the buffer holds
    // 800 * 240 = 192000 bytes. The bitmap only views the vector, which must outlive it.
    const OcrBitmap bitmap{.width = width,
                           .height = height,
                           .channels = 1,
                           .bytes_per_row = width,
                           .pixels_per_inch = 300,
                           .pixels = pixels};

    const auto result = engine->recognize(bitmap);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_THAT(result->text, ::testing::HasSubstr("HELLO WORLD"));
    // The counts are asserted before any indexing, so a poor recognition ends the test instead of
    // reading past the vectors.
    ASSERT_EQ(result->lines.size(), 2u);
    ASSERT_EQ(result->lines[0].words.size(), 2u);
    ASSERT_GE(result->lines[1].words.size(), 2u);
    EXPECT_EQ(result->lines[0].words[0].text, "HELLO");
    EXPECT_EQ(result->lines[1].words[1].text, "LINE");
    const OcrRect& hello = result->lines[0].words[0].bounding_rect;
    // The left edge may lie from 32 to 48. Capitals in HELLO have no descenders, so the bottom of
    // the box, y plus height, is compared with the baseline.
    EXPECT_NEAR(hello.x, 40, 8);
    EXPECT_NEAR(hello.y + hello.height, 80, 8);  // the baseline of the first line
    EXPECT_GT(hello.width, 100);

    // The same engine reads a second bitmap afresh; a malformed one is refused.
    const auto again = engine->recognize(bitmap);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->lines.size(), 2u);
    OcrBitmap short_buffer = bitmap;
    // Leaves 100 bytes under a header that still promises 192000. The engine must return an error
    // and not read past the view.
    short_buffer.pixels = short_buffer.pixels.first(100);
    EXPECT_FALSE(engine->recognize(short_buffer));
}

}  // namespace
}  // namespace app_lib::platform
