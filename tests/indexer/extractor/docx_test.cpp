/*
 * Builds small DOCX packages from XML fragments, extracts them and compares the text and the
 * complete metadata. The fixture writes each package to one path in a temporary folder and passes
 * that path to the extractor, so a new package replaces the last one. The cases separate what is
 * tolerated, such as an absent part or an unusable word count, from what fails the whole file,
 * such as a broken archive, invalid UTF-8 or a part that inflates too far.
 */
#include <gtest/gtest.h>

#include "indexer/extractor/docx.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace app_lib::indexer::extractor {
namespace {

using nlohmann::json;

// Taken from the library's own function, so the cases fix where a marker stands and its number,
// not how it is spelled.
std::string section(int n) {
    return page_break_marker(PageKind::section, n);
}

// The text is inserted unescaped, which lets cases pass entities and even invalid bytes straight
// into the XML.
std::string paragraph(const std::string& text) {
    return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

// WordprocessingML puts this element inside the last paragraph of a section, or directly in the
// body for the final section; the three-section case uses both places.
const std::string section_properties = "<w:sectPr><w:pgSz w:w=\"12240\"/></w:sectPr>";

class DocxTest : public ::testing::Test {
  protected:
    // Rewrites the package on each call. A test that alters the file after writing it must call
    // extract_docx itself, or its change is lost.
    Result<ExtractedContent> extract(std::vector<test::ZipFixtureEntry> entries) {
        test::write_zip(path_, entries);
        return extract_docx(path_);
    }

    test::TempDir dir_;
    // Initialised from dir_, so it has to stay declared after it.
    std::filesystem::path path_ = dir_.path() / "doc.docx";
};

// A marker closes its section, so "One" comes before marker 1. Runs join without a space, "Hel"
// and "lo" giving "Hello", while paragraphs, cells and tabs are separated by one. Entities are
// decoded once: "&amp;lt;" becomes "&lt;" and not "<". The space and the no-break space before the
// last character shrink to a single space.
TEST_F(DocxTest, BodyTextWithASectionMarkerAtEachSectionPropertiesElement) {
    struct Case {
        std::string name;
        std::string body;
        std::string text;
    } cases[] = {
        {"no section properties", paragraph("Hello"), "Hello"},
        {"split run", "<w:p><w:r><w:t>Hel</w:t></w:r><w:r><w:t>lo</w:t></w:r></w:p>", "Hello"},
        {"one section", paragraph("Only") + section_properties, "Only " + section(1)},
        {"three sections",
         paragraph("One") + "<w:p><w:pPr>" + section_properties + "</w:pPr></w:p>" +
             paragraph("Two") + "<w:p><w:pPr>" + section_properties + "</w:pPr></w:p>" +
             paragraph("Three") + section_properties,
         "One " + section(1) + " Two " + section(2) + " Three " + section(3)},
        {"entities", paragraph("&amp;lt; &#8217; &#8220;q&#8221; &#160;&#x4E2D;"),
         "&lt; \xE2\x80\x99 \xE2\x80\x9Cq\xE2\x80\x9D \xE4\xB8\xAD"},
        {"table cells and tabs",
         "<w:tbl><w:tr><w:tc>" + paragraph("a") + "</w:tc><w:tc>" + paragraph("b") +
             "</w:tc></w:tr></w:tbl><w:p><w:r><w:t>c</w:t><w:tab/><w:t>d</w:t></w:r></w:p>",
         "a b c d"},
    };
    for (const auto& c : cases) {
        auto content = extract({{"word/document.xml", test::docx_document_xml(c.body)}});
        ASSERT_TRUE(content) << c.name << ": " << content.error().message();
        EXPECT_EQ(content->text, c.text) << c.name;
        EXPECT_EQ(content->metadata, json({{"type", "docx"}})) << c.name;
    }
}

// The number has to fill the whole element apart from blanks and a sign: " +42 " gives 42, but "12
// words" is dropped and not read as 12. Twenty nines are too large for a 64-bit integer and are
// dropped too.
TEST_F(DocxTest, WordCountOnlyFromADecimalIntegerAndAuthorAsWritten) {
    struct Case {
        std::string words;
        json word_count;  // null: absent
    } cases[] = {
        {"<Words>1234</Words>", 1234},
        {"<Words> +42 </Words>", 42},
        {"<Words>-3</Words>", -3},
        {"<Words>1,234</Words>", nullptr},
        {"<Words>12 words</Words>", nullptr},
        {"<Words></Words>", nullptr},
        {"<Words>99999999999999999999</Words>", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto content = extract({
            {"word/document.xml", test::docx_document_xml(paragraph("x"))},
            {"docProps/app.xml", "<Properties>" + c.words + "</Properties>"},
            {"docProps/core.xml",
             "<cp:coreProperties><dc:creator> Ann &amp; Bo </dc:creator>"
             "</cp:coreProperties>"},
        });
        ASSERT_TRUE(content) << c.words;
        // The author loses its outer blanks but keeps "&amp;" undecoded, unlike body text.
        json expected = {{"type", "docx"}, {"author", "Ann &amp; Bo"}};
        // The whole object is compared, so an unusable count must leave the key out and not set it
        // to null.
        if (!c.word_count.is_null()) expected["word_count"] = c.word_count;
        EXPECT_EQ(content->metadata, expected) << c.words;
    }
}

TEST_F(DocxTest, MissingOrUnopenablePartsAreSkippedQuietly) {
    auto no_props = extract({{"word/document.xml", test::docx_document_xml(paragraph("x"))},
                             {"docProps/app.xml", "<Properties><Words>5</Words></Properties>"}});
    ASSERT_TRUE(no_props);
    // With no core properties part there is no author key, whereas the empty creator element below
    // gives an empty author.
    EXPECT_EQ(no_props->metadata, json({{"type", "docx"}, {"word_count", 5}}));

    test::write_zip(path_, {{"word/document.xml", test::docx_document_xml(paragraph("x")), 0, true},
                            {"docProps/core.xml", "<dc:creator></dc:creator>"}});
    // Patches the finished archive so that the document part names a compression method the reader
    // does not support. The text is then empty, yet the call succeeds and the other part is still
    // read.
    test::set_zip_header_field(path_, "word/document.xml", test::ZipHeaderField::compression_method,
                               77);
    auto unsupported_method = extract_docx(path_);
    ASSERT_TRUE(unsupported_method) << unsupported_method.error().message();
    EXPECT_EQ(unsupported_method->text, "");
    EXPECT_EQ(unsupported_method->metadata, json({{"type", "docx"}, {"author", ""}}));
}

TEST_F(DocxTest, DamagedInputFailsWithContext) {
    auto missing = extract_docx(dir_.path() / "missing.docx");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("missing.docx"), std::string::npos);

    // Starts with the signature of a ZIP entry, but no archive follows.
    test::write_file(path_, "PK\x03\x04 truncated garbage");
    auto garbage = extract_docx(path_);
    ASSERT_FALSE(garbage);
    EXPECT_TRUE(garbage.error().message().starts_with(
        "the file is damaged or incomplete (Failed to open DOCX as ZIP: "));

    // 0xE9 is an accented e in Latin-1; in UTF-8 it opens a three-byte sequence, which the "<"
    // after it breaks.
    auto latin1 = extract({{"word/document.xml", test::docx_document_xml(paragraph("caf\xE9"))}});
    ASSERT_FALSE(latin1);
    EXPECT_NE(latin1.error().message().find("not valid UTF-8"), std::string::npos);

    // An absent properties part is skipped, but one that is present and not UTF-8 fails the file,
    // even though the document part is fine.
    auto bad_core = extract({{"word/document.xml", test::docx_document_xml(paragraph("x"))},
                             {"docProps/core.xml", "\xFF\xFE"}});
    EXPECT_FALSE(bad_core);
}

TEST_F(DocxTest, ZipBombFailsInsteadOfInflatingWithoutBound) {
    // 300 MiB of blanks in a package of well under a megabyte.
    auto content = extract({{"word/document.xml", std::string(1 << 20, ' '), 300}});
    ASSERT_FALSE(content);
    // Checks the message as well, so that a failure for another reason does not pass: 300 MiB must
    // stop at the 256 MiB limit.
    EXPECT_NE(content.error().message().find("inflates beyond 256 MiB"), std::string::npos);
}

}  // namespace
}  // namespace app_lib::indexer::extractor
