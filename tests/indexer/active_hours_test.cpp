// The global active hours as stored in the settings, and the decision that
// combines them with a folder's own window.
#include <gtest/gtest.h>

#include <ctime>

#include "indexer/active_hours.h"
#include "support/db_test_database.h"
#include "support/fake_neighbours.h"

namespace app_lib::indexer {
namespace {

TEST(ActiveHours, ReadsTheStoredGlobalWindow) {
    // Fields are read one by one, and one of the wrong type falls back alone: "yes" gives false
    // and 540.0 gives 0, while the end of 1020 beside them is kept. A number is not checked
    // against the day, so -5 passes through, but 18446744073709551615 does not fit a signed 64-bit
    // integer and becomes 0.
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
        // Without a value the setting is not written at all, so the first case reads a missing
        // setting.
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
    // Two minutes ahead on the real clock, wrapped at midnight: 23:59 is 1439 and gives 1441 %
    // 1440 = 1. If the minute turns during the test, the window is still one minute away.
    const int later = (local.tm_hour * 60 + local.tm_min + 2) % 1440;
    // The global window is the whole day (start equal to end)...
    ASSERT_TRUE(database.db->set_setting("active_hours_global",
                                         R"({"enabled":true,"start":600,"end":600})"));
    test::exec_sql(*database.db, "INSERT INTO folders (path, created_at) VALUES ('/f', 'x')");
    EXPECT_TRUE(is_within_active_hours(*database.db, "/f"));
    // A path without a folder row follows the global window, here and after the update below.
    EXPECT_TRUE(is_within_active_hours(*database.db, "/no-row"));
    // ...while the folder's own window starts in two minutes.
    test::exec_sql(*database.db, fmt::format("UPDATE folders SET active_hours_start = {}, "
                                             "active_hours_end = {}",
                                             later, (later + 1) % 1440));
    EXPECT_FALSE(is_within_active_hours(*database.db, "/f"));
    EXPECT_TRUE(is_within_active_hours(*database.db, "/no-row"));
}

// Outside its window, work waits until the window next holds: at its start,
// or for stored windows of any numbers, at the first minute that it covers.
TEST(ActiveHours, OutsideAWindowWorkWaitsForItsNextOpening) {
    using std::chrono::minutes;
    // Both ends belong to the window: 1020 is inside, 1021 is not. From 1021 the next start is
    // 1440 - 1021 + 540 = 959 minutes away. The window from -30 to 60 first covers a real minute
    // at midnight, 720 minutes after noon. With 2000 to -5 the start is after the end, so it would
    // hold from 2000 on or up to -5, and no minute of a day is either.
    const struct {
        const char* what;
        std::optional<db::DayWindow> window;
        std::int64_t now;
        bool within;
        std::optional<minutes> opens_in;
    } cases[] = {
        {"no window", std::nullopt, 720, true, std::nullopt},
        {"inside office hours", db::DayWindow{540, 1020}, 1020, true, std::nullopt},
        {"after office hours", db::DayWindow{540, 1020}, 1021, false, minutes(959)},
        {"just before", db::DayWindow{540, 1020}, 539, false, minutes(1)},
        {"a night window at noon", db::DayWindow{1320, 360}, 720, false, minutes(600)},
        {"a start before midnight", db::DayWindow{-30, 60}, 720, false, minutes(720)},
        {"a window that never holds", db::DayWindow{2000, -5}, 720, false, std::nullopt},
    };
    for (const auto& c : cases) {
        test::FakeClock clock;
        // Sets the time of day by hand, so the expected waits do not depend on when the test runs.
        clock.set_local_minute(c.now);
        const HoursNow hours = hours_now(c.window, clock);
        EXPECT_EQ(hours.within, c.within) << c.what;
        // Turns the opening time into a wait from now. No opening stays nullopt, which differs
        // from a wait of zero minutes.
        const auto opens_in =
            hours.opens_at
                ? std::optional(std::chrono::duration_cast<minutes>(*hours.opens_at - clock.now()))
                : std::nullopt;
        EXPECT_EQ(opens_in, c.opens_in) << c.what;
    }
}

}  // namespace
}  // namespace app_lib::indexer
