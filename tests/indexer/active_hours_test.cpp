// The global active hours as stored in the settings, and the decision that
// combines them with a folder's own window.
#include <gtest/gtest.h>

#include <ctime>

#include "indexer/active_hours.h"
#include "support/db_test_database.h"

namespace app_lib::indexer {
namespace {

TEST(ActiveHours, ReadsTheStoredGlobalWindow) {
    struct Case {
        std::optional<std::string> stored;
        bool enabled;
        std::int64_t start;
        std::int64_t end;
    } cases[] = {
        {std::nullopt, false, 0, 0},
        {"", false, 0, 0},
        {"not json", false, 0, 0},
        {"[true, 540, 1020]", false, 0, 0},
        {R"({"enabled":true,"start":540,"end":1020})", true, 540, 1020},
        {R"({"enabled":"yes","start":540.0,"end":1020})", false, 0, 1020},
        {R"({"enabled":true,"start":-5,"end":18446744073709551615})", true, -5, 0},
        {R"({"start":1320})", false, 1320, 0},
    };
    for (const Case& c : cases) {
        test::TestDatabase database;
        if (c.stored) {
            ASSERT_TRUE(database.db->set_setting("active_hours_global", *c.stored));
        }
        const db::ActiveHours hours = read_global_active_hours(*database.db);
        const std::string label = c.stored.value_or("(none)");
        EXPECT_EQ(hours.enabled, c.enabled) << label;
        EXPECT_EQ(hours.start, c.start) << label;
        EXPECT_EQ(hours.end, c.end) << label;
    }
}

TEST(ActiveHours, AFoldersOwnWindowReplacesTheGlobalOne) {
    test::TestDatabase database;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const int later = (local.tm_hour * 60 + local.tm_min + 2) % 1440;
    // The global window is the whole day (start equal to end)...
    ASSERT_TRUE(database.db->set_setting("active_hours_global",
                                         R"({"enabled":true,"start":600,"end":600})"));
    test::exec_sql(*database.db, "INSERT INTO folders (path, created_at) VALUES ('/f', 'x')");
    EXPECT_TRUE(is_within_active_hours(*database.db, "/f"));
    EXPECT_TRUE(is_within_active_hours(*database.db, "/no-row"));
    // ...while the folder's own window starts in two minutes.
    test::exec_sql(*database.db, fmt::format("UPDATE folders SET active_hours_start = {}, "
                                             "active_hours_end = {}",
                                             later, (later + 1) % 1440));
    EXPECT_FALSE(is_within_active_hours(*database.db, "/f"));
    EXPECT_TRUE(is_within_active_hours(*database.db, "/no-row"));
}

}  // namespace
}  // namespace app_lib::indexer
