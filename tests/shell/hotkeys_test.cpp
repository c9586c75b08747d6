#include "shell/hotkeys.h"

#include <gtest/gtest.h>

#include "support/fake_window_system.h"
#include "support/recording_app.h"

namespace app_lib::shell {
namespace {

using app::Shortcut;

const Shortcut kCtrlK{kControl, 'k'};
const Shortcut kCtrlShiftP{kControl | kShift, 'p'};
const Shortcut kAltSpace{kAlt, 0x20};

TEST(Hotkeys, TextParsesIntoModifiersAndKey) {
    struct Case {
        std::string_view text;
        std::optional<Shortcut> shortcut;
    };
    for (const Case& c : {
             Case{"Ctrl+K", kCtrlK},
             Case{"control+k", kCtrlK},
             Case{"CmdOrCtrl+K", kCtrlK},
             Case{"Ctrl+Shift+P", kCtrlShiftP},
             Case{"Shift+Ctrl+P", kCtrlShiftP},
             Case{"Alt+Space", kAltSpace},
             Case{"Super+F12", Shortcut{kSuper, 0xffbe + 11}},
             Case{"Ctrl+KeyK", kCtrlK},
             Case{"Ctrl+Digit1", Shortcut{kControl, '1'}},
             Case{"F5", Shortcut{0, 0xffbe + 4}},
             Case{"", std::nullopt},
             Case{"Ctrl+", std::nullopt},
             Case{"Ctrl", std::nullopt},
             Case{"Hyper+K", std::nullopt},
             Case{"Ctrl+K+L", std::nullopt},
             Case{"Ctrl+F25", std::nullopt},
             Case{"Ctrl+Banana", std::nullopt},
         }) {
        auto parsed = parse_hotkey(c.text);
        ASSERT_EQ(parsed.has_value(), c.shortcut.has_value()) << "'" << c.text << "'";
        if (c.shortcut) {
            EXPECT_EQ(*parsed, *c.shortcut) << c.text;
        }
    }
}

TEST(Hotkeys, AcceleratorTextForTheGrab) {
    EXPECT_EQ(accelerator_text(kCtrlK), "<Control>k");
    EXPECT_EQ(accelerator_text(kCtrlShiftP), "<Control><Shift>p");
    EXPECT_EQ(accelerator_text(kAltSpace), "<Alt>space");
    EXPECT_EQ(accelerator_text(Shortcut{kSuper, 0xffbe + 11}), "<Super>F12");
}

TEST(Hotkeys, StartupRegistration) {
    struct Case {
        std::string_view name, primary, backup, mode;
        std::vector<Shortcut> taken;
        std::vector<Shortcut> search;
        std::optional<Shortcut> mode_toggle;
    };
    const Shortcut alt_k{kAlt, 'k'};
    for (const Case& c : {
             Case{"defaults", "Ctrl+K", "", "Ctrl+Shift+P", {}, {kCtrlK}, kCtrlShiftP},
             Case{"backup too", "Ctrl+K", "Alt+K", "Ctrl+Shift+P", {}, {kCtrlK, alt_k}, kCtrlShiftP},
             Case{"backup equal to primary", "Ctrl+K", "ctrl+k", "Ctrl+Shift+P", {}, {kCtrlK},
                  kCtrlShiftP},
             Case{"blank backup", "Ctrl+K", "   ", "Ctrl+Shift+P", {}, {kCtrlK}, kCtrlShiftP},
             Case{"primary unparsable", "Hyper+Q", "", "Ctrl+Shift+P", {}, {kCtrlK}, kCtrlShiftP},
             Case{"primary taken falls back", "Alt+K", "", "", {alt_k}, {kCtrlK}, std::nullopt},
             Case{"fallback taken too", "Ctrl+K", "", "Ctrl+Shift+P", {kCtrlK}, {}, kCtrlShiftP},
             Case{"mode equal to search", "Ctrl+Shift+P", "", "Ctrl+Shift+P", {}, {kCtrlShiftP},
                  std::nullopt},
             Case{"mode unparsable", "Ctrl+K", "", "Nope", {}, {kCtrlK}, std::nullopt},
         }) {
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
    EXPECT_EQ(hotkey_action(state, kCtrlK, false), HotkeyAction::none);
    EXPECT_EQ(hotkey_action(state, kCtrlShiftP, true), HotkeyAction::toggle_mode);
    EXPECT_EQ(hotkey_action(state, kAltSpace, true), HotkeyAction::none);
    state.app_mode->store(app::AppMode::performance);
    EXPECT_EQ(hotkey_action(state, kCtrlK, true), HotkeyAction::toggle_overlay);
    state.app_mode->store(app::AppMode::gaming);
    EXPECT_EQ(hotkey_action(state, kCtrlK, true), HotkeyAction::none);
    EXPECT_EQ(hotkey_action(state, kCtrlShiftP, true), HotkeyAction::toggle_mode);
}

}  // namespace
}  // namespace app_lib::shell
