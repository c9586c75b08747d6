// Image metadata: EXIF fields in their display forms, as text lines and keys.
#include "indexer/extractor/image_metadata.h"

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/image_fixtures.h"
#include "support/temp_dir.h"

namespace app_lib::indexer::extractor {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

class ImageMetadataTest : public ::testing::Test {
  protected:
    // An empty field list leaves the image as it was first written, with no EXIF added. Calls with
    // the same name overwrite the same file, which lets the tables below reuse the default name.
    std::filesystem::path photo(const Fields& fields, const std::string& name = "photo.jpg") {
        const auto path = dir_.path() / name;
        // Has to come first: the EXIF fields are added to an image that already exists.
        test::write_plain_image(path);
        if (!fields.empty()) test::write_exif(path, fields);
        return path;
    }

    test::TempDir dir_;
};

TEST_F(ImageMetadataTest, DescribesAPhotoWithAllSixFields) {
    // Coordinates are stored as three fractions for degrees, minutes and seconds, so 5766/100 is
    // shown as 57.66 sec. In the date, only the colons of the day part turn into dashes:
    // 2024:01:15 becomes 2024-01-15 and the time stays as it is.
    const Fields all_six = {
        {"Exif.Image.Model", "Pixel 8"},
        {"Exif.Photo.DateTimeOriginal", "2024:01:15 14:30:00"},
        {"Exif.Photo.PixelXDimension", "4032"},
        {"Exif.Photo.PixelYDimension", "3024"},
        {"Exif.GPSInfo.GPSLatitudeRef", "S"},
        {"Exif.GPSInfo.GPSLatitude", "35/1 39/1 5766/100"},
        {"Exif.GPSInfo.GPSLongitudeRef", "W"},
        {"Exif.GPSInfo.GPSLongitude", "139/1 44/1 30/1"},
        {"Exif.Photo.ISOSpeedRatings", "100"},
        {"Exif.Photo.LensModel", "Pixel 8 back camera"},
        // A thumbnail's model must not be taken for the camera.
        {"Exif.Thumbnail.Model", "Thumbnail"},
    };
    // The text has five lines for the six fields. The ISO value appears in the metadata only.
    const std::string lines =
        "Camera: Pixel 8\n"
        "Date: 2024-01-15 14:30:00\n"
        "Dimensions: 4032x3024\n"
        "GPS: 35 deg 39 min 57.66 sec, 139 deg 44 min 30 sec\n"
        "Lens: Pixel 8 back camera";
    // The values are strings, the dimensions and the ISO value included. A comparison with the
    // number 4032 would fail.
    const nlohmann::json metadata = {
        {"type", "image"},
        {"camera", "Pixel 8"},
        {"date_taken", "2024-01-15 14:30:00"},
        {"dimensions", {{"width", "4032"}, {"height", "3024"}}},
        {"gps", {{"lat", "35 deg 39 min 57.66 sec"}, {"lon", "139 deg 44 min 30 sec"}}},
        {"iso", "100"},
        {"lens", "Pixel 8 back camera"},
    };
    // The same fields must read the same from both kinds of file; only the first text line
    // changes, as it carries the name.
    for (const std::string name : {"photo.jpg", "photo.tiff"}) {
        const auto result = extract_image_metadata(photo(all_six, name));
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(result->text, "Image: " + name + "\n" + lines);
        EXPECT_EQ(*result->metadata, metadata) << name;
    }
}

TEST_F(ImageMetadataTest, RendersDisplayForms) {
    struct Case {
        Fields fields;
        std::string key;
        nlohmann::json value;
    };
    // Each row stores a few fields and names the one metadata key to check. A byte that is not
    // UTF-8 becomes the replacement character EF BF BD, and a date of blanks, with or without its
    // colons, becomes "unknown". A coordinate with three parts is computed, 1/8 giving 0.125 deg,
    // while one with only two parts falls back to its fractions joined by a comma.
    const Case cases[] = {
        // Texts as they are stored, without the padding some cameras add.
        {{{"Exif.Image.Model", R"(Say "cheese" \ now)"}}, "camera", R"(Say "cheese" \ now)"},
        {{{"Exif.Image.Model", "NIKON D750   "}}, "camera", "NIKON D750"},
        {{{"Exif.Image.Model", "Caf\xC3\xA9\tX"}}, "camera", "Caf\xC3\xA9\tX"},
        {{{"Exif.Image.Model", "Caf\xE9"}}, "camera", "Caf\xEF\xBF\xBD"},
        {{{"Exif.Photo.LensModel", "24-70mm f/2.8"}}, "lens", "24-70mm f/2.8"},
        {{{"Exif.Photo.DateTimeOriginal", "                   "}}, "date_taken", "unknown"},
        {{{"Exif.Photo.DateTimeOriginal", "    :  :     :  :  "}}, "date_taken", "unknown"},
        {{{"Exif.Photo.DateTimeOriginal", "2024-01-15 14:30"}}, "date_taken", "2024-01-15 14:30"},
        {{{"Exif.Photo.ISOSpeedRatings", "100 200"}}, "iso", "100, 200"},
        {{{"Exif.GPSInfo.GPSLatitude", "1/3 0/1"}, {"Exif.GPSInfo.GPSLongitude", "1/8 1/1 0/1"}},
         "gps",
         {{"lat", "1/3, 0/1"}, {"lon", "0.125 deg 1 min 0 sec"}}},
    };
    for (const Case& test_case : cases) {
        const auto result = extract_image_metadata(photo(test_case.fields));
        ASSERT_TRUE(result) << result.error().message();
        // The null default turns a missing key into an ordinary mismatch instead of an exception,
        // so the remaining rows still run. The first field's stored value is printed to identify
        // the row.
        EXPECT_EQ(result->metadata->value(test_case.key, nlohmann::json()), test_case.value)
            << test_case.fields.front().second;
    }
}

TEST_F(ImageMetadataTest, WritesNoHalfPairs) {
    // A width without a height and a latitude without a longitude: each is one half of a pair, and
    // neither may leave a line or a key.
    const auto result = extract_image_metadata(photo(
        {{"Exif.Photo.PixelXDimension", "4032"}, {"Exif.GPSInfo.GPSLatitude", "1/1 2/1 3/1"}}));
    ASSERT_TRUE(result);
    // With nothing complete to report, the text is the name line alone, without a line break after
    // it.
    EXPECT_EQ(result->text, "Image: photo.jpg");
    EXPECT_EQ(*result->metadata, nlohmann::json({{"type", "image"}}));
}

TEST_F(ImageMetadataTest, FilesWithoutReadableExifGiveTheNameAlone) {
    const auto plain = photo({});
    const auto text_file = dir_.path() / "notes.jpg";
    // The stream is a temporary, closed at the end of the statement, so the content is on disk
    // before the file is read.
    std::ofstream(text_file) << "just some text";
    const auto damaged = dir_.path() / "damaged.tiff";
    std::ofstream(damaged) << "II*\0garbage that claims to be a TIFF";

    // A file that opens but holds no usable EXIF is a success, whatever it contains. The next test
    // marks the limit: a file that cannot be opened is an error.
    for (const auto& path : {plain, text_file, damaged}) {
        const auto result = extract_image_metadata(path);
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(result->text, "Image: " + path.filename().string());
        EXPECT_EQ(*result->metadata, nlohmann::json({{"type", "image"}}));
    }
}

TEST_F(ImageMetadataTest, AFileThatCannotBeOpenedIsAnError) {
    EXPECT_FALSE(extract_image_metadata(dir_.path() / "missing.jpg"));
}

}  // namespace
}  // namespace app_lib::indexer::extractor
