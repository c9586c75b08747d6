// The desktop trash with its data home in a temporary folder: entries move
// into Trash/files with the record a file manager restores them from, names
// never collide, and the entry moved is the one in the folder held, whatever
// its path leads to by then.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "platform/file_io.h"
#include "platform/file_launcher.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace app_lib::platform {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    return read_whole_file(path).value_or("");
}

class XdgTrashTest : public ::testing::Test {
  protected:
    HeldEntry held(const fs::path& path) {
        auto entry = HeldEntry::open(path);
        EXPECT_TRUE(entry) << entry.error().message();
        return std::move(*entry);
    }
    fs::path trash() const { return data_home.path() / "Trash"; }

    test::TempDir data_home;
    test::ScopedEnv data_env{"XDG_DATA_HOME", data_home.path().string()};
    test::TempDir folder;
};

TEST_F(XdgTrashTest, MovesIntoTheHomeTrashWithTheRecordToRestoreFrom) {
    const fs::path file = folder.path() / "notes 100%.txt";
    std::ofstream(file) << "bye";
    ASSERT_TRUE(desktop_trash()->move_to_trash(held(file)));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(read(trash() / "files/notes 100%.txt"), "bye");
    const std::string record = read(trash() / "info/notes 100%.txt.trashinfo");
    // Temporary folders are named with letters, digits and "-" only.
    const std::string escaped = fs::canonical(folder.path()).string() + "/notes%20100%25.txt";
    EXPECT_TRUE(
        std::regex_match(record, std::regex("\\[Trash Info\\]\nPath=" + escaped +
                                            "\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:"
                                            "\\d\\d\n")))
        << record;
    EXPECT_EQ(fs::status(trash() / "files").permissions(), fs::perms::owner_all);

    // The same name again takes the next free one; a missing entry is an error.
    std::ofstream(file) << "again";
    fs::create_directory(folder.path() / "album");
    ASSERT_TRUE(desktop_trash()->move_to_trash(held(file)));
    ASSERT_TRUE(desktop_trash()->move_to_trash(held(folder.path() / "album")));
    EXPECT_EQ(read(trash() / "files/notes 100%.txt.2"), "again");
    EXPECT_TRUE(fs::exists(trash() / "info/notes 100%.txt.2.trashinfo"));
    EXPECT_TRUE(fs::is_directory(trash() / "files/album"));
    EXPECT_FALSE(desktop_trash()->move_to_trash(held(file)));
    EXPECT_FALSE(fs::exists(trash() / "info/notes 100%.txt.3.trashinfo"));
}

// The folder is held from the check on: swapped for a link afterwards, the
// entry that moves is still the one in the folder that was checked.
TEST_F(XdgTrashTest, AFolderSwappedForALinkAfterTheCheckIsNotFollowed) {
    test::TempDir outside;
    fs::create_directory(folder.path() / "sub");
    std::ofstream(folder.path() / "sub/doc.txt") << "inside";
    std::ofstream(outside.path() / "doc.txt") << "outside";
    HeldEntry entry = held(folder.path() / "sub/doc.txt");
    EXPECT_EQ(entry.folder(), fs::canonical(folder.path() / "sub"));

    fs::rename(folder.path() / "sub", folder.path() / "sub.real");
    fs::create_directory_symlink(outside.path(), folder.path() / "sub");
    ASSERT_TRUE(desktop_trash()->move_to_trash(entry));
    EXPECT_EQ(read(outside.path() / "doc.txt"), "outside");
    EXPECT_FALSE(fs::exists(folder.path() / "sub.real/doc.txt"));
    EXPECT_EQ(read(trash() / "files/doc.txt"), "inside");
}

}  // namespace
}  // namespace app_lib::platform
