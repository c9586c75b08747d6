/*
 * Checks that zip entries are found and read correctly, and that size caps hold against what
 * really inflates, whatever the headers say. Most tests write an archive to disk, some then patch
 * a header field or damage bytes, and the result is loaded into memory and opened as a ZipArchive.
 * Entries are then opened by name and read whole, in chunks or with the salvaging read. Patching
 * has to come before loading, since the archive is opened from the loaded bytes.
 */
#include <gtest/gtest.h>

#include "indexer/extractor/zip_archive.h"
#include "platform/file_io.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace app_lib::indexer::extractor {
namespace {

class ZipArchiveTest : public ::testing::Test {
  protected:
    // Writes the entries, loads the file and opens it under the given limits. The checks are
    // EXPECT because gtest's ASSERT macros return without a value and do not compile in a function
    // that returns one.
    ZipArchive open_written(const std::vector<test::ZipFixtureEntry>& entries, ZipLimits limits) {
        test::write_zip(path_, entries);
        auto bytes = platform::read_whole_file(path_);
        EXPECT_TRUE(bytes);
        auto archive = ZipArchive::open(std::move(*bytes), limits);
        EXPECT_TRUE(archive) << archive.error().message();
        return std::move(*archive);
    }

    test::TempDir dir_;
    // Initialised from dir_, so it must stay declared after it: members are initialised in
    // declaration order.
    std::filesystem::path path_ = dir_.path() / "archive.zip";
};

TEST_F(ZipArchiveTest, FindsEntriesByExactNameAndReadsThem) {
    auto archive = open_written({{"a/One.xml", "<x>1</x>"}, {"b.txt", "two", 0, true}}, {});
    EXPECT_EQ(archive.entry_count(), 2u);
    EXPECT_EQ(archive.entry_name(1), "b.txt");
    // Names are compared with case, so "a/one.xml" does not find "a/One.xml".
    EXPECT_FALSE(archive.find("a/one.xml"));
    auto entry = archive.open_entry("a/One.xml");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->read_text(), "<x>1</x>");
    EXPECT_EQ(archive.open_entry("b.txt")->read_text(), "two");
}

TEST_F(ZipArchiveTest, InflationBeyondTheCapsIsAnError) {
    std::string kib(1024, 'a');
    {
        // The cap test relies on the third value enlarging the entry: 1 KiB with 64 must exceed 32
        // KiB, while with 20 it must stay below, yet two such entries together must not.
        auto archive = open_written({{"big", kib, 64}}, {.max_entry_bytes = 32 * 1024});
        auto text = archive.open_entry("big")->read_text();
        ASSERT_FALSE(text);
        EXPECT_NE(text.error().message().find("zip entry big inflates beyond"), std::string::npos);
    }
    {
        // Each entry fits, together they do not; salvaging reads keep the cap too.
        auto archive = open_written({{"one", kib, 20}, {"two", kib, 20}},
                                    {.max_entry_bytes = 32 * 1024, .max_archive_bytes = 32 * 1024});
        // This read has to come first, because it uses up part of the archive's total and so makes
        // the second one fail.
        EXPECT_TRUE(archive.open_entry("one")->read_text());
        auto second = archive.open_entry("two")->read_text_salvaging();
        ASSERT_FALSE(second);
        EXPECT_NE(second.error().message().find("in total"), std::string::npos);
    }
}

TEST_F(ZipArchiveTest, ForgedSizeInTheHeadersDoesNotLiftTheCap) {
    test::write_zip(path_, {{"big", std::string(1024, 'a'), 64}});
    // The header now claims 10 bytes. The read still fails at 32 * 1024 = 32768, so the cap counts
    // the bytes produced and not the declared size.
    test::set_zip_header_field(path_, "big", test::ZipHeaderField::uncompressed_size, 10);
    auto archive =
        ZipArchive::open(*platform::read_whole_file(path_), {.max_entry_bytes = 32 * 1024});
    ASSERT_TRUE(archive);
    auto text = archive->open_entry("big")->read_text();
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), "zip entry big inflates beyond 32768 bytes");
}

TEST_F(ZipArchiveTest, ForgedLargeSizeBuysNoLargeBuffer) {
    // Within the caps, a lying header must cost only the bytes that inflate.
    test::write_zip(path_, {{"small", "tiny text"}});
    // 200 << 20 declares 200 MiB for an entry of nine bytes.
    test::set_zip_header_field(path_, "small", test::ZipHeaderField::uncompressed_size, 200 << 20);
    auto archive = ZipArchive::open(*platform::read_whole_file(path_));
    ASSERT_TRUE(archive);
    auto text = archive->open_entry("small")->read_text();
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, "tiny text");
    // Capacity rather than size shows what was allocated; 2 MiB leaves room for a working buffer
    // but not for the declared size.
    EXPECT_LE(text->capacity(), std::size_t{2} << 20);
}

TEST_F(ZipArchiveTest, ChunkedReadsGiveTheWholeEntryUnderTheCaps) {
    std::string content;
    // The numbers 0 to 4999 with their commas make 23,890 bytes, which is below the 32 KiB cap but
    // needs at least 24 reads of 1000 bytes.
    for (int i = 0; i < 5000; ++i) content += std::to_string(i) + ",";
    auto archive = open_written({{"data", content}, {"big", std::string(1024, 'a'), 64}},
                                {.max_entry_bytes = 32 * 1024});
    auto entry = archive.open_entry("data");
    ASSERT_TRUE(entry);
    std::string read;
    while (true) {
        // Each call appends to the string and returns the number of bytes added; zero marks the
        // end of the entry.
        auto got = entry->read_chunk(read, 1000);
        ASSERT_TRUE(got) << got.error().message();
        if (*got == 0) break;
        EXPECT_LE(*got, 1000u);
    }
    EXPECT_EQ(read, content);

    auto big = archive.open_entry("big");
    std::string ignored;
    Result<std::size_t> got;
    // The loop ends on an error or at the end of the entry, so the assertion after it tells the
    // two apart. Chunked reads must hit the same cap as a whole read.
    while ((got = big->read_chunk(ignored, 4096)) && *got > 0) {
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "zip entry big inflates beyond 32768 bytes");
}

TEST_F(ZipArchiveTest, UnsupportedMethodDoesNotOpenAndInvalidUtf8DoesNotRead) {
    test::write_zip(path_, {{"odd", "data", 0, true}, {"latin1", "caf\xE9"}});
    test::set_zip_header_field(path_, "odd", test::ZipHeaderField::compression_method, 77);
    auto archive = ZipArchive::open(*platform::read_whole_file(path_));
    ASSERT_TRUE(archive);
    // An unknown compression method affects that entry alone: the archive opened, and its other
    // entry can still be opened.
    EXPECT_FALSE(archive->open_entry("odd"));
    auto text = archive->open_entry("latin1")->read_text();
    ASSERT_FALSE(text);
    EXPECT_NE(text.error().message().find("not valid UTF-8"), std::string::npos);
    // The salvaging read turns the invalid text into an empty success instead of an error.
    EXPECT_EQ(archive->open_entry("latin1")->read_text_salvaging(), "");
}

TEST_F(ZipArchiveTest, DamagedArchivesFailToOpenOrToRead) {
    test::write_zip(path_, {{"content.xml", std::string(4096, 'x')}});
    std::string bytes = *platform::read_whole_file(path_);
    // A zip ends with the record that locates its directory, so the first half alone cannot be
    // opened.
    EXPECT_FALSE(ZipArchive::open(bytes.substr(0, bytes.size() / 2)));
    EXPECT_FALSE(ZipArchive::open("garbage that is not a zip archive"));
    EXPECT_FALSE(ZipArchive::open(""));

    // Corrupt the deflated data: the entry opens but its read fails.
    std::size_t data_start = 30 + std::string("content.xml").size();
    // The directory at the end stays intact, which is why opening still works. A first byte of
    // 0xFF selects deflate's reserved block type, so inflating fails.
    for (std::size_t i = data_start; i < data_start + 8; ++i) bytes[i] = '\xFF';
    auto archive = ZipArchive::open(bytes);
    ASSERT_TRUE(archive);
    auto entry = archive->open_entry("content.xml");
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->read_text());
}

TEST_F(ZipArchiveTest, OpenZipFileKeepsTheIoErrorApartFromTheFormatError) {
    auto missing = open_zip_file(dir_.path() / "missing.docx", "Failed to open DOCX as ZIP");
    ASSERT_FALSE(missing);
    // A file that cannot be read must not be reported as a damaged one, so the caller's ZIP
    // wording is absent here and appears only for the garbage file below.
    EXPECT_EQ(missing.error().message().find("Failed to open"), std::string::npos);
    test::write_file(path_, "not a zip");
    auto garbage = open_zip_file(path_, "Failed to open DOCX as ZIP");
    ASSERT_FALSE(garbage);
    EXPECT_TRUE(garbage.error().message().starts_with(
        "the file is damaged or incomplete (Failed to open DOCX as ZIP: "));
}

}  // namespace
}  // namespace app_lib::indexer::extractor
