// Entries acted on through their folder held open: the folder's real path as
// the kernel names it, no link followed in the entry's own name, and renames
// that never replace what appeared meanwhile.
#include "platform/held_entry.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/file_io.h"
#include "support/temp_dir.h"

namespace app_lib::platform {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    return read_whole_file(path).value_or("");
}

TEST(HeldEntry, HoldsTheRealFolderAndNamesTheEntryItself) {
    test::TempDir dir;
    const fs::path real = fs::canonical(dir.path());
    fs::create_directories(real / "a/b");
    fs::create_directory_symlink(real / "a", real / "via");
    fs::create_symlink(real / "a/b", real / "a/link");

    // Links on the way are resolved into the real path; the entry itself is
    // never followed.
    for (const fs::path& path : {real / "via/b/x.txt", real / "a/link/x.txt"}) {
        auto through = HeldEntry::open(path);
        ASSERT_TRUE(through) << through.error().message();
        EXPECT_EQ(through->folder(), real / "a/b");
        EXPECT_EQ(through->real_path(), real / "a/b/x.txt");
        EXPECT_FALSE(through->status().value());  // nothing there yet
    }
    auto link = HeldEntry::open(real / "a/link");
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->status().value());
    EXPECT_TRUE(S_ISLNK(link->status().value()->st_mode));

    for (const char* bad : {"/", "relative/x", ""}) EXPECT_FALSE(HeldEntry::open(bad)) << bad;
    EXPECT_FALSE(HeldEntry::open(real / "missing/x.txt"));
}

TEST(HeldEntry, RenamesWithinTheFolderAndNeverReplaces) {
    test::TempDir dir;
    std::ofstream(dir.path() / "from") << "mine";
    std::ofstream(dir.path() / "to") << "theirs";
    auto entry = HeldEntry::open(dir.path() / "from");
    ASSERT_TRUE(entry);
    auto outcome = entry->rename_to("to");
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome);
    EXPECT_EQ(read(dir.path() / "to"), "theirs");
    EXPECT_FALSE(entry->rename_to("from").value());  // its own name is taken too

    ASSERT_TRUE(entry->rename_to("free").value());
    EXPECT_EQ(read(dir.path() / "free"), "mine");
    EXPECT_FALSE(entry->rename_to("again"));  // "from" is gone
    EXPECT_FALSE(rename_no_replace_at(AT_FDCWD, (dir.path() / "missing").string(), AT_FDCWD,
                                      (dir.path() / "x").string()));
}

}  // namespace
}  // namespace app_lib::platform
