/*
 * Checks that text is taken from the content part of OpenDocument files, with one code path for
 * text documents, sheets and slides. Each test writes a small ZIP archive into the fixture's
 * temporary directory, runs the extractor on it and compares text and metadata. Later steps of a
 * test may overwrite the same path, so each write must come right before its extraction.
 */
#include <gtest/gtest.h>

#include "indexer/extractor/odf.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace app_lib::indexer::extractor {
namespace {

using nlohmann::json;

class OdfTest : public ::testing::Test {
  protected:
    test::TempDir dir_;
};

// Paragraphs, cells, tables and slides are all parted by one space. The empty cell between Name
// and Age adds none, and &amp; is decoded.
TEST_F(OdfTest, ContentPartAsOneLineWithoutMarkersForEveryKind) {
    struct Case {
        std::string file;
        std::string content;
        std::string text;
    } cases[] = {
        {"letter.odt",
         "<office:document-content><office:automatic-styles><style:style style:name=\"P1\"/>"
         "</office:automatic-styles><office:body><office:text><text:p>Dear</text:p>"
         "<text:p>reader &amp; friend</text:p></office:text></office:body>"
         "</office:document-content>",
         "Dear reader & friend"},
        {"sheet.ods",
         "<office:spreadsheet><table:table table:name=\"S1\"><table:table-row>"
         "<table:table-cell><text:p>Name</text:p></table:table-cell><table:table-cell/>"
         "<table:table-cell><text:p>Age</text:p></table:table-cell></table:table-row>"
         "</table:table><table:table table:name=\"S2\"><table:table-row><table:table-cell>"
         "<text:p>42</text:p></table:table-cell></table:table-row></table:table>"
         "</office:spreadsheet>",
         "Name Age 42"},
        {"talk.odp",
         "<draw:page><draw:frame><text:p>Slide one</text:p></draw:frame></draw:page>"
         "<draw:page><draw:frame><text:p>Slide two</text:p></draw:frame></draw:page>",
         "Slide one Slide two"},
    };
    for (const auto& c : cases) {
        auto path = dir_.path() / c.file;
        // The styles part holds text of its own, so reading the wrong part would show up in the
        // result.
        test::write_zip(path, {{"mimetype", "application/vnd.oasis", 0, true},
                               {"styles.xml", "<s>Style text is not read</s>"},
                               {"content.xml", c.content}});
        auto content = extract_odf(path);
        ASSERT_TRUE(content) << c.file;
        EXPECT_EQ(content->text, c.text) << c.file;
        EXPECT_EQ(content->metadata, json({{"type", "odf"}})) << c.file;
    }
}

// An archive without a content part succeeds with empty text; only unreadable data is an error.
TEST_F(OdfTest, MissingContentIsEmptyAndDamagedInputFails) {
    auto path = dir_.path() / "doc.odt";
    test::write_zip(path, {{"mimetype", "application/vnd.oasis"}});
    auto empty = extract_odf(path);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text, "");

    // The byte E9 followed by "<" is not valid UTF-8, so the extraction fails instead of returning
    // altered text.
    test::write_zip(path, {{"content.xml", "<text:p>caf\xE9</text:p>"}});
    EXPECT_FALSE(extract_odf(path));

    // A file of zero bytes is no ZIP archive, so the failure comes from opening it.
    test::write_file(path, std::string(100, '\0'));
    auto garbage = extract_odf(path);
    ASSERT_FALSE(garbage);
    EXPECT_TRUE(garbage.error().message().starts_with(
        "the file is damaged or incomplete (Failed to open ODF as ZIP: "));
}

}  // namespace
}  // namespace app_lib::indexer::extractor
