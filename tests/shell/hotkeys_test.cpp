/*
 * Follows a shortcut through three stages: a parsed text is turned into an accelerator string,
 * start-up chooses which keys to grab, and a press is mapped to an action. The start-up cases run
 * against a fake facility told which keys are taken. The press cases write the registered keys
 * straight into the app state that hotkey_action reads, so they do not depend on the registration
 * code.
 */
#include "shell/hotkeys.h"

#include <gtest/gtest.h>

#include "support/fake_window_system.h"
#include "support/recording_app.h"

namespace app_lib::shell {
namespace {

using app::Shortcut;

const Shortcut kCtrlK{app::kModCtrl, 'k'};
const Shortcut kCtrlShiftP{app::kModCtrl | app::kModShift, 'p'};
const Shortcut kAltSpace{app::kModAlt, 0x20};

// The grabs take the accelerator of what the commands parsed and stored, so
// every text the settings accept must reach the grab as the same key.
TEST(Hotkeys, AcceleratorOfParsedText) {
    // Modifiers come out in one fixed order, Control, Shift, Alt, Super, however they were typed:
    // "Shift+Ctrl+P" gives "<Control><Shift>p". Letters turn lower case, and aliases meet in one
    // name, so Meta and Super both give <Super>.
    const struct {
        std::string_view text, accelerator;
    } cases[] = {
        {"Ctrl+K", "<Control>k"},
        {"Shift+Ctrl+P", "<Control><Shift>p"},
        {"Alt+Space", "<Alt>space"},
        {"Meta+F12", "<Super>F12"},
        {"Control+Alt+Super+Shift+A", "<Control><Shift><Alt><Super>a"},
        {"Ctrl+Esc", "<Control>Escape"},
        {"Ctrl+Enter", "<Control>Return"},
        {"Ctrl+PageUp", "<Control>Page_Up"},
        {"Ctrl+Backspace", "<Control>BackSpace"},
        {"Ctrl+Plus", "<Control>plus"},
        {"Ctrl+/", "<Control>slash"},
        {"Ctrl+1", "<Control>1"},
        {"F5", "F5"},
    };
    for (const auto& c : cases) {
        const auto parsed = app::parse_hotkey(c.text);
        // Stops the test before an empty result is dereferenced on the next line.
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(accelerator_text(*parsed), c.accelerator) << c.text;
    }
}

TEST(Hotkeys, StartupRegistration) {
    struct Case {
        std::string_view name, primary, backup, mode;
        std::vector<Shortcut> taken;
        std::vector<Shortcut> search;
        std::optional<Shortcut> mode_toggle;
    };
    const Shortcut alt_k{app::kModAlt, 'k'};
    for (const Case& c : {
             // The search list is compared in order, primary before backup. Ctrl+K steps in when
             // the primary cannot be parsed or is taken; if Ctrl+K is taken as well, the list
             // stays empty while the mode key is still registered.
             Case{"defaults", "Ctrl+K", "", "Ctrl+Shift+P", {}, {kCtrlK}, kCtrlShiftP},
             Case{
                 "backup too", "Ctrl+K", "Alt+K", "Ctrl+Shift+P", {}, {kCtrlK, alt_k}, kCtrlShiftP},
             Case{"backup equal to primary",
                  "Ctrl+K",
                  "ctrl+k",
                  "Ctrl+Shift+P",
                  {},
                  {kCtrlK},
                  kCtrlShiftP},
             Case{"blank backup", "Ctrl+K", "   ", "Ctrl+Shift+P", {}, {kCtrlK}, kCtrlShiftP},
             Case{"primary unparsable", "Hyper+Q", "", "Ctrl+Shift+P", {}, {kCtrlK}, kCtrlShiftP},
             Case{"primary taken falls back", "Alt+K", "", "", {alt_k}, {kCtrlK}, std::nullopt},
             Case{"fallback taken too", "Ctrl+K", "", "Ctrl+Shift+P", {kCtrlK}, {}, kCtrlShiftP},
             Case{"mode equal to search",
                  "Ctrl+Shift+P",
                  "",
                  "Ctrl+Shift+P",
                  {},
                  {kCtrlShiftP},
                  std::nullopt},
             Case{"mode unparsable", "Ctrl+K", "", "Nope", {}, {kCtrlK}, std::nullopt},
             Case{"stored keys alone are not grabbed",
                  "K",
                  "Shift+A",
                  "F5",
                  {},
                  {kCtrlK},
                  std::nullopt},
         }) {
        // A new facility for each row keeps the grabs of one case from blocking the keys of the
        // next.
        test::FakeHotkeys facility;
        facility.taken = c.taken;
        const StartupHotkeys result =
            register_startup_hotkeys(facility, c.primary, c.backup, c.mode);
        EXPECT_EQ(result.search, c.search) << c.name;
        EXPECT_EQ(result.mode_toggle, c.mode_toggle) << c.name;
    }
}

TEST(Hotkeys, PressesActByModeAndRegistration) {
    test::TestApp app;
    app::AppState& state = app.state();
    *state.registered_hotkeys->lock() = {kCtrlK};
    *state.mode_toggle_hotkey->lock() = kCtrlShiftP;
    EXPECT_EQ(hotkey_action(state, kCtrlK, true), HotkeyAction::toggle_overlay);
    // The key is still registered here; the false argument alone turns the action into none.
    EXPECT_EQ(hotkey_action(state, kCtrlK, false), HotkeyAction::none);
    EXPECT_EQ(hotkey_action(state, kCtrlShiftP, true), HotkeyAction::toggle_mode);
    EXPECT_EQ(hotkey_action(state, kAltSpace, true), HotkeyAction::none);
    state.app_mode->store(tasks::AppMode::performance);
    EXPECT_EQ(hotkey_action(state, kCtrlK, true), HotkeyAction::toggle_overlay);
    // Gaming mode silences the overlay key but leaves the mode key working, so the mode can still
    // be switched from the keyboard.
    state.app_mode->store(tasks::AppMode::gaming);
    EXPECT_EQ(hotkey_action(state, kCtrlK, true), HotkeyAction::none);
    EXPECT_EQ(hotkey_action(state, kCtrlShiftP, true), HotkeyAction::toggle_mode);
}

}  // namespace
}  // namespace app_lib::shell
