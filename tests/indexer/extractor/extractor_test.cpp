/*
 * Checks how extract_file chooses what to do with a file from its name: read it as plain text,
 * hand it to a format's extractor, or only report its name. The tests write a file when its
 * content matters and pass a path to nothing when the name alone should decide. A fake OCR factory
 * is handed to each call.
 */
#include <gtest/gtest.h>

#include <optional>

#include "indexer/extractor/extractor.h"
#include "support/image_ocr_fake.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace app_lib::indexer::extractor {
namespace {

using nlohmann::json;

class ExtractFileTest : public ::testing::Test {
  protected:
    // Returns the path so that writing and extracting fit in one expression.
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        auto path = dir_.path() / name;
        test::write_file(path, bytes);
        return path;
    }

    test::TempDir dir_;
    test::FakeOcrEngineFactory ocr_;
};

TEST_F(ExtractFileTest, PlainTextByExtensionOrWholeName) {
    // Endings and whole names match in any case, as notes.TXT, license and DockerFile show. A name
    // such as node.gitignore counts by its ending, whereas a bare .gitignore has none and is
    // unsupported in a later test.
    for (std::string name :
         {"notes.TXT", "main.rs", "Makefile", "README", "license", "CHANGELOG", "DockerFile",
          "README.md", "node.gitignore", "prod.env", "feed.XML", "icon.svg", "query.graphql"}) {
        auto content = extract_file(write(name, "<b>kept as is</b>\n"), ocr_);
        ASSERT_TRUE(content) << name;
        // XML and SVG are in this list too, so their tags are kept, unlike those of web pages.
        EXPECT_EQ(content->text, "<b>kept as is</b>\n") << name;
        // Plain text carries no metadata at all, not even a type.
        EXPECT_FALSE(content->metadata) << name;
    }
    // Here the file must be read, so its absence is an error. Unsupported files, by contrast,
    // succeed without existing.
    auto missing = extract_file(dir_.path() / "missing.txt", ocr_);
    EXPECT_FALSE(missing);
}

TEST_F(ExtractFileTest, WebPagesAndRichTextGiveTheTextTheyShow) {
    // Some literals are closed after a hex escape and reopened before "bersicht": b and e are hex
    // digits and would otherwise be taken into the escape.
    struct Case {
        std::string name;
        std::string bytes;
        std::string text;
        std::optional<nlohmann::json> metadata;
    } cases[] = {
        {"page.HTML", "<b>Big</b>Company <p>next</p>\n", "BigCompany\nnext", {{{"type", "html"}}}},
        {"old.htm",
         "<meta charset=\"iso-8859-1\"><p>\xDC"
         "bersicht</p>",
         "\xC3\x9C"
         "bersicht",
         {{{"type", "html"}}}},
        {"letter.rtf", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Dear \\b Ann\\b0 ,\\par Bye}",
         "Dear Ann,\nBye", std::nullopt},
        {"not really.rtf", "plain words\n", "plain words\n", std::nullopt},
    };
    for (const auto& c : cases) {
        auto content = extract_file(write(c.name, c.bytes), ocr_);
        ASSERT_TRUE(content) << c.name;
        // A file named .rtf that does not hold rich text comes back unchanged, with its final line
        // break.
        EXPECT_EQ(content->text, c.text) << c.name;
        // An empty optional compares equal only to an empty optional, so the rich text rows also
        // check that no metadata is given.
        EXPECT_EQ(content->metadata, c.metadata) << c.name;
    }
}

TEST_F(ExtractFileTest, UnsupportedFilesAreNamedAndPlacedWithoutBeingRead) {
    // The format is what follows the last dot, in lower case: archive.tar.gz gives "gz", and
    // lower-casing reaches beyond ASCII, as Ä becomes ä. A leading dot starts a name and not an
    // ending, and a final dot has nothing after it, so both give an empty format. README.old goes
    // by its ending, although README alone would be plain text.
    struct Case {
        std::string name;
        std::string format;
    } cases[] = {
        {"archive.tar.gz", "gz"},
        {"legacy.doc", "doc"},
        {"README.old", "old"},
        {".gitignore", ""},
        {".env", ""},
        {"notes.", ""},
        {"blob", ""},
        {"photo.\xC3\x84"
         "BC",
         "\xC3\xA4"
         "bc"},
    };
    for (const auto& c : cases) {
        // Not written: the file is never opened.
        auto content = extract_file(dir_.path() / c.name, ocr_);
        ASSERT_TRUE(content) << c.name;
        EXPECT_EQ(content->text, "File: " + c.name + " Location: " + dir_.path().string())
            << c.name;
        EXPECT_EQ(content->metadata, json({{"type", "unsupported"}, {"format", c.format}}))
            << c.name;
    }
    // A path without a folder leaves the location empty but keeps the label and the blank after
    // it.
    auto bare = extract_file("blob.xyz", ocr_);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->text, "File: blob.xyz Location: ");
}

TEST_F(ExtractFileTest, ImageFilesWithoutExifSupportAreNamedOnly) {
    // Nothing is written under this path, so the result comes from the name alone. The text keeps
    // the name's case, while the format is in lower case.
    auto content = extract_file(dir_.path() / "Photos" / "Cat.PNG", ocr_);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->text, "Image file: Cat.PNG");
    // The JSON object keeps its keys sorted, so the dumped string is stable: "format" precedes
    // "type".
    EXPECT_EQ(content->metadata->dump(), R"({"format":"png","type":"image"})");
    for (std::string name :
         {"a.gif", "a.bmp", "a.raw", "a.cr2", "a.nef", "a.arw", "a.webp", "a.heic"}) {
        EXPECT_EQ(extract_file(name, ocr_)->metadata->at("type"), "image") << name;
    }
}

TEST_F(ExtractFileTest, EachFormatGoesToItsExtractor) {
    // Garbage content: each extractor's own error (after the cause), or the
    // type of its result, shows where the file went.
    struct Case {
        // Several endings share a type: odt, ods and odp are all "odf", and the old XLS format
        // reports "xlsx" like the new one.
        std::string name;
        std::string type;
        // Rows with "-" are expected to succeed even on garbage; should one fail, its message will
        // not match and the row fails.
        std::string error_prefix;
    } cases[] = {
        {"Report.PDF", "pdf", "the file is damaged or incomplete (PDF text extraction failed"},
        {"a.docx", "docx", "the file is damaged or incomplete (Failed to open DOCX as ZIP"},
        {"a.pptx", "pptx", "the file is damaged or incomplete (Failed to open PPTX as ZIP"},
        {"a.odt", "odf", "the file is damaged or incomplete (Failed to open ODF as ZIP"},
        {"a.ods", "odf", "the file is damaged or incomplete (Failed to open ODF as ZIP"},
        {"a.odp", "odf", "the file is damaged or incomplete (Failed to open ODF as ZIP"},
        {"a.epub", "epub", "the file is damaged or incomplete (Failed to open EPUB as ZIP"},
        {"a.xlsx", "xlsx", "the file is damaged or incomplete (Failed to open spreadsheet"},
        {"a.XLS", "xlsx", "the file is damaged or incomplete (Failed to open spreadsheet"},
        {"a.tex", "latex", "-"},
        {"a.latex", "latex", "-"},
        {"a.eml", "email", "-"},
        {"a.mp3", "audio", "the file is damaged or incomplete (Failed to read audio metadata"},
        {"a.mkv", "video", "-"},
        {"a.jpg", "image", "-"},
    };
    for (const auto& c : cases) {
        // All rows get the same bytes, so a difference in outcome can only come from the name.
        auto content = extract_file(write(c.name, "garbage bytes, not the format"), ocr_);
        // Either outcome is accepted as long as it identifies the extractor: a success by its
        // type, a failure by the start of its message.
        if (content) {
            EXPECT_EQ(content->metadata->at("type"), c.type) << c.name;
        } else {
            EXPECT_TRUE(content.error().message().starts_with(c.error_prefix))
                << c.name << ": " << content.error().message();
        }
    }
}

}  // namespace
}  // namespace app_lib::indexer::extractor
