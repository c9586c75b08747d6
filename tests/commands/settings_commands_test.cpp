// The general settings, first-run flag and update channel commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/command_harness.h"

namespace app_lib::test {
namespace {

TEST(SettingsCommands, DefaultsThenRoundTripWithInvalidValuesSkipped) {
    CommandHarness harness;
    // Nothing is stored yet, so these are the values used for missing rows.
    EXPECT_EQ(harness.call("get_settings").value(),
              json::OrderedJson::parse(R"({"theme":"system","hotkey":"Ctrl+K",)"
                                       R"("hotkey_secondary":"","launch_at_startup":false,)"
                                       R"("watcher_enabled":true,"model_path":null,)"
                                       R"("pipeline_ready":false})"));

    FakeShell& shell = harness.app->fake_shell();
    // Each key is judged by itself: an unusable one is passed over without failing the call or
    // holding back its neighbours.
    ASSERT_TRUE(
        harness.call("update_settings", {{"settings",
                                          {{"theme", "system"},
                                           {"launch_at_startup", true},
                                           {"watcher_enabled", "true"},  // a string: skipped
                                           {"hotkey", "Nonsense+"},      // hotkeys change elsewhere
                                           {"pipeline_ready", true}}}}));
    auto read = harness.call("get_settings").value();
    EXPECT_EQ(read["theme"], "system");
    EXPECT_EQ(read["launch_at_startup"], true);
    EXPECT_EQ(read["watcher_enabled"], true);
    EXPECT_EQ(read["hotkey"], "Ctrl+K");
    // The theme sent equals the default and still reaches the shell, so an update is applied
    // without comparing it to the old value.
    ASSERT_EQ(shell.themes.size(), 1u);
    EXPECT_EQ(shell.themes[0], app::TrayTheme::system);
    EXPECT_EQ(shell.launch_requests, std::vector<bool>{true});

    // A failed autostart write is only logged; the setting keeps the choice.
    shell.autostart_fails = true;
    ASSERT_TRUE(harness.call(
        "update_settings",
        {{"settings",
          {{"theme", "dark"}, {"launch_at_startup", false}, {"watcher_enabled", false}}}}));
    read = harness.call("get_settings").value();
    EXPECT_EQ(read["launch_at_startup"], false);
    EXPECT_EQ(read["watcher_enabled"], false);
    EXPECT_EQ(shell.themes.back(), app::TrayTheme::dark);

    // The stored text "1" does not count as true for this setting. The default of true stands in
    // for a missing row only, not for a value that cannot be used.
    ASSERT_TRUE(harness.state().db->set_setting("watcher_enabled", "1"));
    EXPECT_EQ(harness.call("get_settings").value()["watcher_enabled"], false);

    // Anything but an object writes nothing and succeeds; a missing argument is refused.
    shell.themes.clear();
    // The empty object is the edge case among these: it is a valid argument, but has no key to
    // write. The themes were cleared above, so a call to the shell would show.
    for (const json::Json& value :
         {json::Json::array(), json::Json("dark"), json::Json::object()}) {
        auto answer = harness.call("update_settings", {{"settings", value}});
        ASSERT_TRUE(answer) << value.dump();
        EXPECT_EQ(*answer, nullptr);
    }
    EXPECT_TRUE(shell.themes.empty());
    EXPECT_FALSE(harness.call("update_settings").has_value());
}

// One call's keys reach the table together: a write that fails takes the
// others back, and nothing of the call reaches the desktop.
TEST(SettingsCommands, AnUpdateIsWrittenWholeOrNotAtAll) {
    CommandHarness harness;
    db::Database& db = *harness.state().db;
    // Gives both keys known values, which a rolled-back update must leave in place.
    ASSERT_TRUE(harness.call("update_settings",
                             {{"settings", {{"theme", "light"}, {"launch_at_startup", false}}}}));
    // In SQLite, RAISE(ABORT) undoes only the statement that fired the trigger and leaves earlier
    // ones in the transaction. The old theme can therefore return only if the command rolls back
    // its whole transaction.
    test::exec_sql(db,
                   "CREATE TRIGGER refuse_watcher BEFORE INSERT ON settings "
                   "WHEN NEW.key = 'watcher_enabled' BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    FakeShell& shell = harness.app->fake_shell();
    // The first update reached the shell as well, so its calls must be cleared before the lists
    // can prove anything about the second.
    shell.themes.clear();
    shell.launch_requests.clear();

    auto answer = harness.call(
        "update_settings",
        {{"settings",
          {{"theme", "dark"}, {"launch_at_startup", true}, {"watcher_enabled", false}}}});
    ASSERT_FALSE(answer);
    EXPECT_THAT(answer.error().message(), testing::HasSubstr("disk full"));
    EXPECT_EQ(db.get_setting("theme").value(), "light");
    EXPECT_EQ(db.get_setting("launch_at_startup").value(), "false");
    // The value is an empty optional: the refused key has no row at all, as opposed to a row
    // holding "false".
    EXPECT_FALSE(db.get_setting("watcher_enabled").value());
    EXPECT_TRUE(shell.themes.empty());
    EXPECT_TRUE(shell.launch_requests.empty());
}

TEST(SettingsCommands, SetupFlagAndUpdateChannel) {
    CommandHarness harness;
    EXPECT_EQ(harness.call("get_setup_completed").value(), false);
    ASSERT_TRUE(harness.call("set_setup_completed", {{"completed", true}}));
    EXPECT_EQ(harness.state().db->get_setting("setup_completed").value(), "1");
    EXPECT_EQ(harness.call("get_setup_completed").value(), true);
    // This flag is true for "1" alone, so "true" reads as not completed. The boolean settings
    // above use the words instead, and the two forms must not be mixed.
    ASSERT_TRUE(harness.state().db->set_setting("setup_completed", "true"));
    EXPECT_EQ(harness.call("get_setup_completed").value(), false);

    EXPECT_EQ(harness.call("get_update_channel").value(), "stable");
    // The channel is trimmed and lower-cased before it is checked. The order matters: "nightly"
    // follows a stored "beta" and reads back as "stable", so an unknown name resets the channel
    // and does not leave the old one standing.
    const struct {
        std::string_view sent;
        std::string_view stored;
    } channels[] = {{" BETA\t", "beta"}, {"nightly", "stable"}, {"", "stable"}, {"beta", "beta"}};
    for (const auto& c : channels) {
        ASSERT_TRUE(harness.call("set_update_channel", {{"channel", c.sent}}));
        EXPECT_EQ(harness.call("get_update_channel").value(), c.stored) << c.sent;
    }
    // Only the command cleans the value up. Text put straight into the table is read back as it
    // stands, with its capital and its unknown name.
    ASSERT_TRUE(harness.state().db->set_setting("update_channel", "Canary"));
    EXPECT_EQ(harness.call("get_update_channel").value(), "Canary");
}

}  // namespace
}  // namespace app_lib::test
