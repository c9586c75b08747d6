#include "platform/data_folder.h"

#include <gtest/gtest.h>
#include <cstdlib>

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

TEST_F(DataFolderTest, FallsBackToXdgDataHome) {
    unsetenv("APPDATA");
    setenv("XDG_DATA_HOME", (temp.path() / "xdg").c_str(), 1);
    EXPECT_EQ(*resolve_app_data_dir(), temp.path() / "xdg" / "com.quillstone.app");
}

}  // namespace
}  // namespace app_lib::platform
