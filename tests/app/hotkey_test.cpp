// Hotkey texts: what parses, what the parsed values compare equal to, and the
// canonical text written back.
#include <gtest/gtest.h>

#include "app/hotkey.h"

namespace app_lib::app {
namespace {

TEST(Hotkey, ParsesModifiersAndOneKey) {
    const struct {
        std::string_view text;
        std::optional<std::string> canonical;  // none: refused
    } cases[] = {
        {"Ctrl+K", "Ctrl+K"},
        {"Ctrl+Shift+P", "Ctrl+Shift+P"},
        {"shift+ctrl+p", "Ctrl+Shift+P"},  // any order and case
        {"Control+Alt+Super+F12", "Ctrl+Alt+Super+F12"},
        {"Meta+Space", "Super+Space"},
        {"Alt+esc", "Alt+Esc"},
        {"Ctrl+Escape", "Ctrl+Esc"},
        {"Ctrl+PageDown", "Ctrl+PageDown"},
        {"Ctrl+Return", "Ctrl+Enter"},
        {"Ctrl+1", "Ctrl+1"},
        {"Ctrl+/", "Ctrl+/"},
        {"F5", "F5"},
        {"Ctrl+F24", "Ctrl+F24"},
        {"Ctrl+Plus", "Ctrl+Plus"},
        {"", std::nullopt},
        {"Ctrl", std::nullopt},
        {"Ctrl+", std::nullopt},
        {"Ctrl++", std::nullopt},
        {"+K", std::nullopt},
        {"Ctrl+Ctrl+K", std::nullopt},
        {"Ctrl+K+L", std::nullopt},
        {"Hyper+K", std::nullopt},
        {"Ctrl+F25", std::nullopt},
        {"Ctrl+F0", std::nullopt},
        {"Ctrl+F05", std::nullopt},
        {"Ctrl+Kay", std::nullopt},
        {" Ctrl+K", std::nullopt},  // callers trim
        {"Ctrl+\xc3\xa9", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_hotkey(c.text);
        ASSERT_EQ(parsed.has_value(), c.canonical.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(hotkey_text(*parsed), *c.canonical) << c.text;
        }
    }
}

// A global hotkey takes its key from every other program, so a key alone, or
// a typed character with Shift alone, is refused.
TEST(Hotkey, KeysThatEveryAppNeedsAreRefused) {
    const struct {
        std::string_view text;
        bool refused;
    } cases[] = {
        {"K", true},       {"F5", true},           {"Space", true},        {"Shift+K", true},
        {"Shift+1", true}, {"Shift+Space", true},  {"Shift+F5", false},    {"Shift+PageUp", false},
        {"Ctrl+K", false}, {"Alt+Shift+K", false}, {"Super+Space", false}, {"Ctrl+F24", false},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_hotkey(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(hotkey_refusal(*parsed).has_value(), c.refused) << c.text;
    }
}

TEST(Hotkey, TextsThatReadAlikeAreTheSameHotkey) {
    EXPECT_EQ(parse_hotkey("Ctrl+k"), parse_hotkey("CTRL+K"));
    EXPECT_NE(parse_hotkey("Ctrl+K"), parse_hotkey("Ctrl+Shift+K"));
    EXPECT_NE(parse_hotkey("Ctrl+K"), parse_hotkey("Alt+K"));
    // Keys carry their X11 keysyms, lower case for letters.
    EXPECT_EQ(parse_hotkey("Ctrl+K")->key_code, 0x6bu);
    EXPECT_EQ(parse_hotkey("F5")->key_code, 0xffc2u);
    EXPECT_EQ(parse_hotkey("Ctrl+Shift+P")->modifiers, kModCtrl | kModShift);
}

}  // namespace
}  // namespace app_lib::app
