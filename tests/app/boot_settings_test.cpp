// Boot-time settings: each read's default for a missing value, the stored
// text taken as it is, and the first launch's profile stored before it is read.
#include <gtest/gtest.h>

#include "app/boot_settings.h"
#include "support/db_test_database.h"

namespace app_lib::app {
namespace {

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

}  // namespace
}  // namespace app_lib::app
