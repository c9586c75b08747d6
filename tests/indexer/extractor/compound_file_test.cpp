// Compound files: a stream found wherever the file keeps it and read back
// whole (a workbook being no encrypted package), and damaged files (cut short, chains that loop or
// point past the end) ending in an error rather than a loop or a read past the end.
#include "indexer/extractor/compound_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "support/temp_dir.h"
#include "support/xls_fixture.h"

namespace app_lib::indexer::extractor {
namespace {

using testing::HasSubstr;

void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

class CompoundFileTest : public testing::Test {
  protected:
    std::string written(test::XlsContainer container) {
        const auto path = dir_.path() / "book.xls";
        test::write_xls(path, {{"Sheet", {{0, 0, std::string("cell")}}}}, container);
        return *platform::read_whole_file(path);
    }
    test::TempDir dir_;
};

TEST_F(CompoundFileTest, FindsTheStreamInEveryLayout) {
    std::optional<std::string> first;
    for (const auto container :
         {test::XlsContainer::padded, test::XlsContainer::mini_stream_after_summaries,
          test::XlsContainer::mini_stream_with_spare_sector}) {
        auto stream = read_compound_stream(written(container), {"workbook"});
        ASSERT_TRUE(stream) << stream.error().message();
        EXPECT_TRUE(stream->starts_with(std::string("\x09\x08", 2)));  // the BIFF BOF record
        // The padded layout keeps zeros after the workbook's end record.
        const std::string trimmed = stream->substr(0, stream->find_last_not_of('\0') + 1);
        if (!first) first = trimmed;
        EXPECT_EQ(trimmed, *first) << static_cast<int>(container);
    }

    const std::string workbook = written(test::XlsContainer::padded);
    EXPECT_TRUE(is_compound_file(workbook));
    EXPECT_FALSE(is_encrypted_package(workbook));
}

TEST_F(CompoundFileTest, DamagedFilesAreErrors) {
    const std::string mini = written(test::XlsContainer::mini_stream_after_summaries);
    const std::string padded = written(test::XlsContainer::padded);
    struct Case {
        std::string name;
        std::string bytes;
        std::string error;
    };
    std::vector<Case> cases = {
        {"not a compound file", "PK\x03\x04 a zip archive", "no compound file signature"},
        {"cut short", padded.substr(0, 1024), "damaged compound file"},
        {"no such stream", padded, ""},
    };
    auto with = [](std::string bytes, std::size_t at, std::uint32_t value) {
        put_u32(bytes, at, value);
        return bytes;
    };
    // The FAT's first entries: the FAT itself, then the stream's chain.
    cases.push_back({"a chain that loops", with(padded, 512 + 4 * 2, 1), "damaged compound file"});
    cases.push_back(
        {"a chain past the end", with(padded, 512 + 4 * 1, 90000), "damaged compound file"});
    cases.push_back({"a FAT sector past the end", with(padded, 0x4C, 90000), "FAT sector"});
    cases.push_back({"a directory past the end", with(padded, 0x30, 90000), "damaged"});
    cases.push_back({"a FAT larger than the file", with(padded, 0x2C, 1u << 30), "FAT size"});
    cases.push_back({"a mini FAT past the end", with(mini, 0x3C, 90000), "damaged"});
    for (const Case& c : cases) {
        auto stream =
            read_compound_stream(c.bytes, {c.name == "no such stream" ? "Other" : "Workbook"});
        ASSERT_FALSE(stream) << c.name;
        EXPECT_THAT(stream.error().message(),
                    HasSubstr(c.error.empty() ? "no workbook stream" : c.error))
            << c.name;
    }
}

}  // namespace
}  // namespace app_lib::indexer::extractor
