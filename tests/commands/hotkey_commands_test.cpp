// The hotkey commands over the fake shell: checks before anything changes,
// registration moved from the old keys to the new, roll-back on a refusal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/command_harness.h"

namespace app_lib::test {
namespace {

using testing::ElementsAre;

// Drives the hotkey commands over a fake shell and compares the places that must agree: the keys
// the shell holds, the keys the app state lists as registered, the stored settings and the events
// sent. This helper turns the app state's list into text so that it can be compared with the
// shell's. HotkeyHarness gives a test a known start with Ctrl+K registered. Filling held_elsewhere
// makes the shell refuse a key, which is how the roll-back paths are reached.
std::vector<std::string> search_hotkeys(CommandHarness& harness) {
    std::vector<std::string> texts;
    for (const app::Shortcut& hotkey : *harness.state().registered_hotkeys->lock())
        texts.push_back(app::hotkey_text(hotkey));
    return texts;
}

struct HotkeyHarness : CommandHarness {
    // Uses EXPECT because the ASSERT macros return from the function and do not compile in a
    // constructor. The events are cleared afterwards so that tests see just the ones they cause.
    HotkeyHarness() {
        // As start-up leaves it: Ctrl+K registered and stored.
        EXPECT_TRUE(call("update_hotkeys", {{"primary", "Ctrl+K"}}));
        app->clear_events();
    }
    FakeShell& shell() { return app->fake_shell(); }
};

// Texts are trimmed before they are checked and quoted, so " Ctrl+ " is reported as "Ctrl+". In
// the second case both keys are bad and the primary's error wins. "ctrl+j" counts as equal to
// "Ctrl+J", so the backup comparison ignores case.
TEST(HotkeyCommands, RefusedTextsChangeNothing) {
    const struct {
        std::string primary;
        std::optional<std::string> secondary;
        std::string error;
    } cases[] = {
        {"  \t", std::nullopt, "Primary hotkey cannot be empty"},
        {" Ctrl+ ", "Nope", "Invalid hotkey: Ctrl+"},
        {"Ctrl+J", " Ctrl+ ", "Invalid backup hotkey: Ctrl+"},
        {"Ctrl+J", "ctrl+j", "Backup hotkey must differ from primary"},
        {" K ", std::nullopt,
         "Invalid hotkey: K (a key alone would be taken from every app; add Ctrl, Alt, Shift or "
         "Super)"},
        {"Ctrl+J", "Shift+J",
         "Invalid backup hotkey: Shift+J (Shift alone would take that character from typing in "
         "every app; add Ctrl, Alt or Super)"},
    };
    for (const auto& c : cases) {
        // A new harness for each case, so that a key wrongly registered by one case cannot affect
        // the next.
        HotkeyHarness harness;
        json::Json payload = {{"primary", c.primary}};
        // Without a backup the field is left out of the payload altogether, not sent as null or as
        // empty text.
        if (c.secondary) payload["secondary"] = *c.secondary;
        auto answer = harness.call("update_hotkeys", payload);
        ASSERT_FALSE(answer) << c.primary;
        EXPECT_EQ(answer.error().message(), c.error);
        EXPECT_THAT(harness.shell().registered, ElementsAre("Ctrl+K"));
        EXPECT_THAT(search_hotkeys(harness), ElementsAre("Ctrl+K"));
        EXPECT_TRUE(harness.app->events().empty());
    }
}

TEST(HotkeyCommands, MovesRegistrationStoresAndBroadcasts) {
    HotkeyHarness harness;
    // The spaces around the primary must be gone in the answer, the registration, the stored
    // setting and the event. Ctrl+K has to disappear from the shell, as the new keys replace it.
    auto answer = harness.call("update_hotkeys",
                               {{"primary", " Ctrl+Shift+Space "}, {"secondary", "Alt+F1"}});
    ASSERT_TRUE(answer) << answer.error().message();
    const auto expected =
        json::OrderedJson::parse(R"({"primary":"Ctrl+Shift+Space","secondary":"Alt+F1"})");
    EXPECT_EQ(*answer, expected);
    EXPECT_THAT(harness.shell().registered, ElementsAre("Ctrl+Shift+Space", "Alt+F1"));
    EXPECT_THAT(search_hotkeys(harness), ElementsAre("Ctrl+Shift+Space", "Alt+F1"));
    EXPECT_EQ(harness.state().db->get_setting("hotkey").value(), "Ctrl+Shift+Space");
    // The broadcast carries the same object as the answer, and it is sent once.
    EXPECT_THAT(harness.app->payloads("hotkey-changed"), ElementsAre(expected));

    // A backup another program holds: the primary alone, the backup text still stored.
    harness.shell().held_elsewhere = {"Alt+F2"};
    // A refused backup does not fail the command. Both earlier keys are released and Ctrl+K is
    // registered alone, so the stored backup and the registered keys differ from here on.
    ASSERT_TRUE(harness.call("update_hotkeys", {{"primary", "Ctrl+K"}, {"secondary", "Alt+F2"}}));
    EXPECT_THAT(harness.shell().registered, ElementsAre("Ctrl+K"));
    EXPECT_THAT(search_hotkeys(harness), ElementsAre("Ctrl+K"));
    EXPECT_EQ(harness.state().db->get_setting("hotkey_secondary").value(), "Alt+F2");

    // A primary another program holds: the old keys come back, nothing stored or sent.
    harness.app->clear_events();
    // The assignment replaces the list, so Alt+F2 is free again. The roll-back must still bring
    // back Ctrl+K alone: it restores what was registered before, not what the settings name.
    harness.shell().held_elsewhere = {"Ctrl+J"};
    auto refused = harness.call("update_hotkeys", {{"primary", "Ctrl+J"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "Couldn't register Ctrl+J \u2014 another app may already use it");
    EXPECT_THAT(harness.shell().registered, ElementsAre("Ctrl+K"));
    EXPECT_THAT(search_hotkeys(harness), ElementsAre("Ctrl+K"));
    EXPECT_EQ(harness.state().db->get_setting("hotkey").value(), "Ctrl+K");
    EXPECT_TRUE(harness.app->events().empty());
}

// Follows the mode hotkey from unset, through refusals, to set. The order matters: the first
// refusals need an empty slot, the last one needs Alt+P in it.
TEST(HotkeyCommands, ModeHotkey) {
    HotkeyHarness harness;
    // The default text is answered although no such key is registered; the slot is still found
    // empty below.
    EXPECT_EQ(harness.call("get_mode_toggle_hotkey").value(), "Ctrl+Shift+P");
    auto invalid = harness.call("set_mode_toggle_hotkey", {{"hotkey", " Ctrl+Shift+ "}});
    EXPECT_EQ(invalid.error().message(), "Invalid hotkey: Ctrl+Shift+");
    auto bare = harness.call("set_mode_toggle_hotkey", {{"hotkey", "F5"}});
    ASSERT_FALSE(bare);
    EXPECT_THAT(bare.error().message(), testing::StartsWith("Invalid hotkey: F5 (a key alone"));
    EXPECT_FALSE(*harness.state().mode_toggle_hotkey->lock());
    EXPECT_EQ(harness.call("set_mode_toggle_hotkey", {{"hotkey", ""}}).error().message(),
              "Mode-toggle hotkey cannot be empty");

    // With no mode hotkey yet, a refusal leaves the slot empty.
    harness.shell().held_elsewhere = {"Ctrl+M"};
    // Unlike the refusal of a primary key, this message includes the shell's own reason in
    // brackets.
    auto held = harness.call("set_mode_toggle_hotkey", {{"hotkey", "Ctrl+M"}});
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().message(),
              "Couldn't register Ctrl+M (Ctrl+M is already grabbed) \u2014 another app may already "
              "use it");
    EXPECT_FALSE(harness.state().mode_toggle_hotkey->lock()->has_value());

    ASSERT_TRUE(harness.call("set_mode_toggle_hotkey", {{"hotkey", " Alt+P "}}));
    EXPECT_EQ(harness.call("get_mode_toggle_hotkey").value(), "Alt+P");
    // A single payload, so the refusals above sent no event. It has just the mode_toggle field,
    // without the search keys.
    EXPECT_THAT(harness.app->payloads("hotkey-changed"),
                ElementsAre(json::OrderedJson::parse(R"({"mode_toggle":"Alt+P"})")));
    // Ctrl+M is still held elsewhere. With a key already in the slot the refusal must leave Alt+P
    // both in the state and in the shell, and Ctrl+K is untouched throughout.
    ASSERT_FALSE(harness.call("set_mode_toggle_hotkey", {{"hotkey", "Ctrl+M"}}));
    EXPECT_EQ(*harness.state().mode_toggle_hotkey->lock(), app::parse_hotkey("Alt+P"));
    EXPECT_THAT(harness.shell().registered, ElementsAre("Ctrl+K", "Alt+P"));

    // The getter answers the stored text without parsing it, even when it names no valid key and
    // differs from the registered Alt+P.
    ASSERT_TRUE(harness.state().db->set_setting("mode_toggle_hotkey", "garbage++"));
    EXPECT_EQ(harness.call("get_mode_toggle_hotkey").value(), "garbage++");
}

}  // namespace
}  // namespace app_lib::test
