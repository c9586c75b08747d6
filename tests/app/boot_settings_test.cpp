// Boot-time settings: each read's default for a missing value, the stored
// text taken as it is, and the first launch's profile stored before it is read;
// the database's opening, and the owner-only modes of the data folder's files.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/boot_settings.h"
#include "platform/data_folder.h"
#include "semantic/vector_store/vector_file.h"
#include "support/db_test_database.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace app_lib::app {
namespace {

namespace fs = std::filesystem;

std::string recommend_balanced() {
    return "balanced";
}

TEST(BootSettings, AFreshDatabaseGivesTheDefaultsAndStoresTheRecommendedProfile) {
    test::TestDatabase database;
    const BootSettings settings = read_boot_settings(*database.db, recommend_balanced);
    EXPECT_TRUE(settings.first_launch);
    EXPECT_EQ(settings.hotkey, "Ctrl+K");
    EXPECT_EQ(settings.hotkey_secondary, "");
    EXPECT_EQ(settings.mode_toggle_hotkey, "Ctrl+Shift+P");
    EXPECT_FALSE(settings.force_cpu());
    EXPECT_EQ(settings.overlay_monitor, "");
    EXPECT_EQ(settings.app_mode, tasks::AppMode::active);
    // The first session already runs with the recommended profile.
    EXPECT_EQ(settings.performance_profile, "balanced");
    EXPECT_EQ(database.db->get_setting("performance_profile").value(), "balanced");
    EXPECT_EQ(database.db->get_setting("has_launched_before").value(), "1");
    EXPECT_FALSE(is_first_launch(*database.db));
}

TEST(BootSettings, StoredTextsAreTakenAsTheyAre) {
    test::TestDatabase database;
    db::Database& db = *database.db;
    for (auto [key, value] : {std::pair{"has_launched_before", "0"},
                              {"hotkey", ""},
                              {"gpu_enabled", "FALSE"},
                              {"performance_profile", "lite"},
                              {"app_mode", " Gaming"},
                              {"overlay_monitor", "HDMI-1"}}) {
        ASSERT_TRUE(db.set_setting(key, value));
    }
    const BootSettings settings =
        read_boot_settings(db, [] { return std::string("should not be asked"); });
    EXPECT_FALSE(settings.first_launch);
    EXPECT_EQ(settings.hotkey, "");  // an empty stored hotkey stays empty
    EXPECT_FALSE(settings.force_cpu());
    EXPECT_EQ(settings.performance_profile, "lite");
    EXPECT_EQ(settings.app_mode, tasks::AppMode::gaming);
    EXPECT_EQ(settings.overlay_monitor, "HDMI-1");
}

TEST(BootSettings, OnlyTheExactFalseKeepsTheGpuOffAndUnknownModesAreActive) {
    test::TestDatabase database;
    ASSERT_TRUE(database.db->set_setting("gpu_enabled", "false"));
    ASSERT_TRUE(database.db->set_setting("app_mode", "idle"));
    const BootSettings settings = read_boot_settings(*database.db, recommend_balanced);
    EXPECT_TRUE(settings.force_cpu());
    EXPECT_EQ(settings.app_mode, tasks::AppMode::active);
}

TEST(BootSettings, AnUnreadableSettingsTableGivesEveryDefault) {
    test::TestDatabase database;
    test::exec_sql(*database.db, "DROP TABLE settings");
    const BootSettings settings = read_boot_settings(*database.db, recommend_balanced);
    EXPECT_TRUE(settings.first_launch);
    EXPECT_EQ(settings.hotkey, "Ctrl+K");
    EXPECT_EQ(settings.performance_profile, "balanced");  // handed over though the write failed
    EXPECT_EQ(settings.app_mode, tasks::AppMode::active);
}

TEST(BootSettings, OpeningTheDatabaseFailsWithItsContext) {
    test::TempDir dir;
    const auto missing_folder = dir.path() / "missing" / "deeper";
    auto opened = open_app_database(missing_folder);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().message().starts_with("Failed to initialize database: "));
}

// No other account may read the index: the data folder is 0700 and every
// file that the database, its logs and the vector files leave in it is 0600,
// also where an earlier version left them readable.
TEST(AppDatabase, LeavesNothingInTheDataFolderThatOthersCanRead) {
    test::TempDir home;
    test::ScopedEnv appdata("APPDATA", home.path().string());
    const fs::path folder = home.path() / "com.quillstone.app";
    fs::create_directories(folder / "models");
    std::ofstream(folder / "models" / "old-config.json") << "{}";
    fs::permissions(folder, fs::perms(0755));
    fs::permissions(folder / "models" / "old-config.json", fs::perms(0644));
    {
        const fs::path path = folder / "quillstone.db";
        ASSERT_TRUE(db::open_database(path, test::test_key()));
        fs::permissions(path, fs::perms(0644));  // as earlier versions made it
    }

    ASSERT_EQ(platform::ensure_app_data_dir().value(), folder);
    auto db = open_app_database(folder, security::IndexKeys{test::test_key(), {}});
    ASSERT_TRUE(db) << db.error().message();
    ASSERT_TRUE((*db)->set_setting("theme", "dark"));  // the log is written
    semantic::vector_store::VectorStore vectors(4);
    const std::vector<float> vector = {1, 0, 0, 0};
    vectors.add({1, 1, vector});
    ASSERT_TRUE(semantic::vector_store::save_vector_store(vectors, folder / "vectors.bin",
                                                          test::test_key()));

    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms(0700));
    std::vector<std::string> seen;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const auto mode = entry.symlink_status().permissions();
        seen.push_back(entry.path().filename().string());
        EXPECT_EQ(mode & (fs::perms::group_all | fs::perms::others_all), fs::perms::none)
            << entry.path();
    }
    EXPECT_TRUE(std::ranges::count(seen, "quillstone.db-wal")) << testing::PrintToString(seen);
    EXPECT_TRUE(std::ranges::count(seen, "quillstone.db-shm"));
}

}  // namespace
}  // namespace app_lib::app
