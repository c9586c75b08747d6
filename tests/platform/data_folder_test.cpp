/*
 * Checks which folder the application data goes to and who may read it. The tests point APPDATA
 * and XDG_DATA_HOME into a temporary folder, then call resolve_app_data_dir() for the path alone
 * or ensure_app_data_dir() to have the folder made and its permissions tightened. Both variables
 * belong to the whole process, so the fixture unsets them after each test.
 */
#include "platform/data_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/temp_dir.h"

namespace app_lib::platform {
namespace {

class DataFolderTest : public ::testing::Test {
  protected:
    void TearDown() override {
        unsetenv("APPDATA");
        unsetenv("XDG_DATA_HOME");
    }
    test::TempDir temp;
};

TEST_F(DataFolderTest, AppDataWinsOverXdgAndFolderIsCreated) {
    setenv("XDG_DATA_HOME", (temp.path() / "xdg").c_str(), 1);
    setenv("APPDATA", (temp.path() / "roaming").c_str(), 1);
    auto dir = ensure_app_data_dir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, temp.path() / "roaming" / "com.quillstone.app");
    EXPECT_TRUE(std::filesystem::is_directory(*dir));
}

// A folder of an earlier version, readable by everyone, is made private on
// the next start; a link inside is left alone, and so is what it leads to.
TEST_F(DataFolderTest, TheFolderAndWhatItHoldsBecomePrivate) {
    namespace fs = std::filesystem;
    setenv("APPDATA", temp.path().c_str(), 1);
    const fs::path dir = temp.path() / "com.quillstone.app";
    fs::create_directories(dir / "models" / "blobs");
    std::ofstream(dir / "models" / "blobs" / "abc") << "weights";
    std::ofstream(temp.path() / "elsewhere.txt") << "not ours";
    fs::create_symlink(temp.path() / "elsewhere.txt", dir / "link");
    // Modes are set explicitly, because those given at creation depend on the umask of whoever
    // runs the tests.
    for (const fs::path& path : {dir, dir / "models", dir / "models" / "blobs"})
        fs::permissions(path, fs::perms(0755));
    fs::permissions(dir / "models" / "blobs" / "abc", fs::perms(0644));
    fs::permissions(temp.path() / "elsewhere.txt", fs::perms(0644));

    ASSERT_TRUE(ensure_app_data_dir());
    // status() follows links, and the mask keeps just the nine permission bits.
    const auto mode = [](const fs::path& path) {
        return fs::status(path).permissions() & fs::perms::all;
    };
    EXPECT_EQ(mode(dir), fs::perms(0700));
    EXPECT_EQ(mode(dir / "models"), fs::perms(0700));
    EXPECT_EQ(mode(dir / "models" / "blobs"), fs::perms(0700));
    // Files get 0600 rather than the folders' 0700, which need the execute bit to be entered.
    EXPECT_EQ(mode(dir / "models" / "blobs" / "abc"), fs::perms(0600));
    EXPECT_EQ(mode(temp.path() / "elsewhere.txt"), fs::perms(0644));

    // A new folder is private from the start.
    setenv("APPDATA", (temp.path() / "fresh").c_str(), 1);
    EXPECT_EQ(mode(ensure_app_data_dir().value()), fs::perms(0700));
}

TEST_F(DataFolderTest, FallsBackToXdgDataHome) {
    // APPDATA may be set in the environment the tests are started from and would win.
    unsetenv("APPDATA");
    setenv("XDG_DATA_HOME", (temp.path() / "xdg").c_str(), 1);
    EXPECT_EQ(*resolve_app_data_dir(), temp.path() / "xdg" / "com.quillstone.app");
}

}  // namespace
}  // namespace app_lib::platform
