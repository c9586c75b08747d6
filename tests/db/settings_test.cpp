// The settings table and the boolean reader.
#include <gtest/gtest.h>

#include "db/settings.h"
#include "lib/time.h"
#include "support/db_test_database.h"

namespace app_lib::db {
namespace {

// The reference is bound to the database inside the member above it, so the two must stay in this
// order.
struct SettingsFixture : testing::Test {
    test::TestDatabase t;
    Database& db = *t.db;

    // Counts in the table itself, past the settings functions. A count gives a row even when
    // nothing matches, so 0 means no such key and -1 would mean that no row came back.
    std::int64_t row_count(std::string_view key) {
        auto connection = db.connection();
        return (*connection)
            ->query_optional(
                "SELECT count(*) FROM settings WHERE key = ?",
                [](const Row& row) { return row.integer(0); }, key)
            .value()
            .value_or(-1);
    }
};

TEST_F(SettingsFixture, RoundTripsValuesAndReplacesWholeRows) {
    // A key that is absent is a successful read without a value, and deleting it succeeds too.
    EXPECT_EQ(db.get_setting("theme").value(), std::nullopt);
    EXPECT_TRUE(db.delete_setting("theme"));
    ASSERT_TRUE(db.set_setting("theme", "light"));
    ASSERT_TRUE(db.set_setting("theme", "dark"));
    EXPECT_EQ(db.get_setting("theme").value(), "dark");
    // The second write replaced the row of the first instead of adding one.
    EXPECT_EQ(row_count("theme"), 1);
    // Keys and values are bound, never spliced into SQL.
    ASSERT_TRUE(db.set_setting("it's", "x'); DROP TABLE settings; --"));
    EXPECT_EQ(db.get_setting("it's").value(), "x'); DROP TABLE settings; --");
    ASSERT_TRUE(db.delete_setting("theme"));
    EXPECT_EQ(db.get_setting("theme").value(), std::nullopt);
}

// An empty text is a stored value and differs from an absent key. A NULL, put in by plain SQL
// here, also reads as empty and not as absent.
TEST_F(SettingsFixture, StoresTheEmptyTextAndReadsNullAsEmpty) {
    ASSERT_TRUE(db.set_setting("pending_migration", ""));
    EXPECT_EQ(db.get_setting("pending_migration").value(), "");
    test::exec_sql(db, "INSERT INTO settings (key, value, updated_at) VALUES ('n', NULL, 'x')");
    EXPECT_EQ(db.get_setting("n").value(), "");
}

TEST_F(SettingsFixture, StampsEachWriteInUtc) {
    auto before = timefmt::now_rfc3339_utc();
    ASSERT_TRUE(db.set_setting("k", "v"));
    auto connection = db.connection();
    auto stamp = (*connection)
                     ->query_optional("SELECT updated_at FROM settings WHERE key = 'k'",
                                      [](const Row& row) { return row.text(0); })
                     .value()
                     .value();
    EXPECT_TRUE(stamp.ends_with("+00:00")) << stamp;
    ASSERT_TRUE(timefmt::parse_rfc3339(stamp));
    // Compared in whole seconds, so a stamp with fewer decimals than the earlier time does not
    // fail: 1000900 ms and 1000000 ms both give 1000.
    EXPECT_GE(timefmt::to_unix_ms(*timefmt::parse_rfc3339(stamp)) / 1000,
              timefmt::to_unix_ms(*timefmt::parse_rfc3339(before)) / 1000);
}

// An absent or empty value gives the default. Any other text except "true" is false, even where
// the default is true, as with "TRUE" and "1".
TEST_F(SettingsFixture, BoolSettingIsTrueOnlyForTheExactText) {
    struct Case {
        std::optional<std::string> stored;
        bool default_value;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"true", false, true}, {"false", true, false},     {"TRUE", true, false},
        {"True", true, false}, {"1", true, false},         {"", true, true},
        {"", false, false},    {std::nullopt, true, true}, {std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        // Removes the row of the case before, so that a case without a stored text really finds
        // none.
        ASSERT_TRUE(db.delete_setting("switch"));
        if (c.stored) {
            ASSERT_TRUE(db.set_setting("switch", *c.stored));
        }
        EXPECT_EQ(get_bool_setting(db, "switch", c.default_value), c.expected)
            << c.stored.value_or("<absent>") << " default " << c.default_value;
    }
}

TEST_F(SettingsFixture, BoolSettingGivesTheDefaultWhenTheReadFails) {
    test::exec_sql(db, "DROP TABLE settings");
    // Here the read itself fails, unlike the read of an absent key. The boolean reader hides that
    // error behind the default, checked both ways below.
    EXPECT_FALSE(db.get_setting("switch"));
    EXPECT_TRUE(get_bool_setting(db, "switch", true));
    EXPECT_FALSE(get_bool_setting(db, "switch", false));
}

}  // namespace
}  // namespace app_lib::db
