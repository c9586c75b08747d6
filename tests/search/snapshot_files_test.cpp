/*
 * Checks that a set of snapshot files keeps its own texts and finds entries by id. Rows built by
 * one helper go into the set, and a second helper compares each stored file with the row it came
 * from. The lifetime test destroys each source before comparing, so a text still pointing into it
 * would be read after its end.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "search/snapshot_files.h"

namespace app_lib::search {
namespace {

// Numbers follow from the id, so a mixed-up field shows: id 5 gives size 500 and chunk count 6.
db::FileRow row(std::int64_t id, std::string path, std::string extension,
                std::optional<std::string> metadata) {
    db::FileRow file;
    file.id = id;
    // Must run before path is moved from below. Without a slash, npos + 1 wraps to 0 and the whole
    // path is the name.
    file.filename = path.substr(path.rfind('/') + 1);
    file.path = std::move(path);
    file.extension = std::move(extension);
    file.size_bytes = id * 100;
    file.modified_at = "2024-05-0" + std::to_string(id) + "T10:00:00+00:00";
    file.indexed_at = "2024-06-01";
    file.chunk_count = id + 1;
    file.metadata_json = std::move(metadata);
    return file;
}

// Short texts (kept inside the row's own strings), long ones, empty ones and
// no metadata at all.
std::vector<db::FileRow> rows() {
    return {row(2, "/a/b", "", std::nullopt),
            row(5, "/home/someone/Documents/quarterly report.pdf", "pdf",
                R"({"author":"Ann","page_count":3})"),
            row(9, "/x/notes.txt", "txt", "")};
}

void expect_holds(const SnapshotFiles& files, const std::vector<db::FileRow>& expected) {
    // Stops this helper on a size mismatch, since the loop indexes files by the expected count.
    ASSERT_EQ(files.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const db::FileRow& want = expected[i];
        const SnapshotFile& got = files[i];
        SCOPED_TRACE(want.path);
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.path, want.path);
        EXPECT_EQ(got.filename, want.filename);
        EXPECT_EQ(got.extension, want.extension);
        EXPECT_EQ(got.size_bytes, want.size_bytes);
        EXPECT_EQ(got.modified_at, want.modified_at);
        EXPECT_EQ(got.indexed_at, want.indexed_at);
        EXPECT_EQ(got.chunk_count, want.chunk_count);
        EXPECT_EQ(got.metadata_json, want.metadata_json);
        // Compares addresses: find must return the element inside this set, not an equal copy
        // elsewhere.
        EXPECT_EQ(files.find(want.id), &got);
    }
}

// A snapshot is made from rows read from the database, or from the files of
// the snapshot before it; either source may go first.
TEST(SnapshotFiles, KeepTheirTextsWhenTheirSourcesGo) {
    const std::vector<db::FileRow> expected = rows();
    // The rows read inside the lambda are destroyed when it returns, so comparison needs the
    // separately built expected rows.
    std::optional<SnapshotFiles> first = [] {
        const std::vector<db::FileRow> read = rows();
        return SnapshotFiles(std::vector<SnapshotFile>(read.begin(), read.end()));
    }();
    expect_holds(*first, expected);

    // Leaves out id 2, so the second set mixes two carried-over files with one new row.
    std::vector<SnapshotFile> kept(first->begin() + 1, first->end());
    const db::FileRow fresh = row(12, "/late/file.md", "md", R"({"year":2020})");
    kept.push_back(fresh);
    SnapshotFiles second(kept);
    // The second set is already built here; it must not depend on the first for its texts.
    first.reset();
    const SnapshotFiles moved = std::move(second);
    expect_holds(moved, {expected[1], expected[2], fresh});
}

TEST(SnapshotFiles, FindOnlyTheIdsTheyHold) {
    const std::vector<db::FileRow> read = rows();
    const SnapshotFiles files(std::vector<SnapshotFile>(read.begin(), read.end()));
    // Covers ids below the smallest (2), in the gaps between 2, 5 and 9, and above the largest.
    for (const std::int64_t absent : {0, 1, 3, 6, 10, -4})
        EXPECT_EQ(files.find(absent), nullptr) << absent;
    EXPECT_EQ(SnapshotFiles().find(2), nullptr);
}

}  // namespace
}  // namespace app_lib::search
