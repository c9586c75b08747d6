// GIO's trash with the home and data folders pointed at a temporary folder
// (each test runs in a process of its own, before GLib reads them).
#include <gtest/gtest.h>
#include <fstream>

#include "platform/file_launcher.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace app_lib::platform {
namespace {

namespace fs = std::filesystem;

TEST(GioTrash, MovesIntoTheUsersTrashFolderFromWhereItCanBeRestored) {
    test::TempDir home;
    test::ScopedEnv home_env("HOME", home.path().string());
    test::ScopedEnv data_env("XDG_DATA_HOME", (home.path() / "data").string());
    fs::create_directories(home.path() / "data");
    const fs::path file = home.path() / "notes.txt";
    std::ofstream(file) << "bye";

    ASSERT_TRUE(desktop_trash()->move_to_trash(file));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::exists(home.path() / "data/Trash/files/notes.txt"));
    EXPECT_TRUE(fs::exists(home.path() / "data/Trash/info/notes.txt.trashinfo"));

    EXPECT_FALSE(desktop_trash()->move_to_trash(file));  // gone already
}

}  // namespace
}  // namespace app_lib::platform
