/*
 * Builds small EPUB archives, runs extract_epub on them and checks the chapter texts, their
 * numbered markers and the chapter count. Two ways of finding chapters are covered: by entry name
 * when the container names no package file, and by the package's manifest when it does. Further
 * cases cover chapters that cannot be read, a file that is no archive and encrypted chapters.
 */
#include <gtest/gtest.h>

#include "indexer/extractor/epub.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace app_lib::indexer::extractor {
namespace {

using nlohmann::json;

// The expected form of one chapter: marker, one blank, text. The tests join several of them with
// an empty line.
std::string chapter(int n, const std::string& text) {
    return page_break_marker(PageKind::chapter, n) + " " + text;
}

std::string xhtml(const std::string& title, const std::string& body) {
    return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

class EpubTest : public ::testing::Test {
  protected:
    test::TempDir dir_;
    std::filesystem::path path_ = dir_.path() / "book.epub";
};

TEST_F(EpubTest, ChaptersInArchiveOrderNumberingOnlyChaptersWithText) {
    // The container here has no rootfile element, so entries are picked by name and keep archive
    // order: chapter2.xhtml comes first and gets number 1. The blank page uses up no number, the
    // upper-case .HTML entry is not matched, and nav.htm therefore becomes chapter 3.
    test::write_zip(path_,
                    {
                        {"mimetype", "application/epub+zip", 0, true},
                        {"META-INF/container.xml", "<container>not a chapter</container>"},
                        {"OEBPS/content.opf", "<package>not a chapter</package>"},
                        {"OEBPS/toc.ncx", "<ncx>Navigation control</ncx>"},
                        {"OEBPS/chapter2.xhtml", xhtml("Two", "<p>Second</p>")},
                        {"OEBPS/blank.html", xhtml("", "  ")},
                        {"OEBPS/chapter1.xhtml", xhtml("One", "<p>First</p><style>p{}</style>")},
                        {"OEBPS/CHAPTER3.HTML", xhtml("Three", "<p>Upper case is skipped</p>")},
                        {"OEBPS/nav.htm", "<nav><ol><li>Contents</li></ol></nav>"},
                    });
    auto content = extract_epub(path_);
    ASSERT_TRUE(content) << content.error().message();
    // A chapter's title and blocks stand on lines of their own.
    EXPECT_EQ(content->text, chapter(1, "Two\nSecond") + "\n\n" + chapter(2, "One\nFirst") +
                                 "\n\n" + chapter(3, "Contents"));
    // The count covers the chapters that gave text, not the matching entries, of which there are
    // four here.
    EXPECT_EQ(content->metadata, json({{"type", "epub"}, {"chapter_count", 3}}));
}

TEST_F(EpubTest, UnreadableChaptersContributeNothing) {
    test::write_zip(path_, {{"a.xhtml", xhtml("A", "caf\xE9")},
                            {"b.xhtml", xhtml("B", "kept"), 0, true},
                            {"c.xhtml", xhtml("C", "ok")}});
    // Patched after the archive is written, so the entry is still listed but its data can no
    // longer be unpacked.
    test::set_zip_header_field(path_, "b.xhtml", test::ZipHeaderField::compression_method, 77);
    auto content = extract_epub(path_);
    ASSERT_TRUE(content);
    // The chapter with the stray \xE9 byte, which is not valid UTF-8, and the one that cannot be
    // unpacked are both passed over without an error. The third entry is then numbered 1.
    EXPECT_EQ(content->text, chapter(1, "C\nok"));
    EXPECT_EQ(content->metadata->at("chapter_count"), 1);

    // A readable archive without chapters is a success with empty text and a count of 0. Only a
    // file that does not open as an archive, tried next, is an error.
    test::write_zip(path_, {{"style.css", "body{}"}});
    auto no_chapters = extract_epub(path_);
    ASSERT_TRUE(no_chapters);
    EXPECT_EQ(no_chapters->text, "");
    EXPECT_EQ(no_chapters->metadata->at("chapter_count"), 0);

    test::write_file(path_, "garbage");
    auto garbage = extract_epub(path_);
    ASSERT_FALSE(garbage);
    // Only the start is compared, since what follows the colon is the underlying cause.
    EXPECT_TRUE(garbage.error().message().starts_with(
        "the file is damaged or incomplete (Failed to open EPUB as ZIP: "));
}

TEST_F(EpubTest, TheManifestNamesTheChaptersAndEncryptedOnesAreCopyProtected) {
    // The manifest decides, not the names: "part one.xml" is a chapter by its media type although
    // its ending is not a page's, and notes.html is none because it is listed as text/plain. The
    // href is relative to the package file's folder, so text/part%20one.xml under OPS/ leads to
    // the entry OPS/text/part one.xml once %20 is decoded. The opf: prefixes check that elements
    // are recognized with a namespace prefix.
    const std::vector<test::ZipFixtureEntry> book = {
        {"mimetype", "application/epub+zip", 0, true},
        {"META-INF/container.xml",
         "<container><rootfiles><rootfile full-path=\"OPS/book.opf\"/></rootfiles></container>"},
        {"OPS/book.opf",
         "<opf:package xmlns:opf=\"http://www.idpf.org/2007/opf\"><opf:manifest>"
         "<opf:item href=\"text/part%20one.xml\" media-type=\"application/xhtml+xml\"/>"
         "<opf:item href=\"notes.html\" media-type=\"text/plain\"/>"
         "</opf:manifest></opf:package>"},
        {"OPS/text/part one.xml", xhtml("One", "<p>First</p>")},
        {"OPS/notes.html", "not a chapter of the book"},
    };
    test::write_zip(path_, book);
    auto content = extract_epub(path_);
    ASSERT_TRUE(content) << content.error().message();
    EXPECT_EQ(content->text, chapter(1, "One\nFirst"));

    // Adds an encryption record for the only chapter and extracts again. Just the algorithm varies
    // between calls, so it alone decides the outcome. Unlike the manifest's href, the URI starts
    // at the archive's root and includes OPS/.
    const auto encrypted = [&](const std::string& algorithm) {
        // Works on a copy, so the second call does not carry the first call's encryption record.
        auto entries = book;
        entries.push_back(
            {"META-INF/encryption.xml",
             "<encryption xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\"><enc:EncryptedData>"
             "<enc:EncryptionMethod Algorithm=\"" +
                 algorithm +
                 "\"/><enc:CipherData><enc:CipherReference URI=\"OPS/text/part%20one.xml\"/>"
                 "</enc:CipherData></enc:EncryptedData></encryption>"});
        test::write_zip(path_, entries);
        return extract_epub(path_);
    };
    const auto protected_book = encrypted("http://www.w3.org/2001/04/xmlenc#aes128-cbc");
    ASSERT_FALSE(protected_book);
    EXPECT_EQ(protected_book.error().message(), "the file is copy-protected");
    // Obfuscated fonts protect nothing a reader sees.
    EXPECT_TRUE(encrypted("http://www.idpf.org/2008/embedding"));
}

}  // namespace
}  // namespace app_lib::indexer::extractor
