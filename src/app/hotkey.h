// Global hotkey texts such as "Ctrl+Shift+P": modifier names and one key name
// joined by "+", parsed into the value that the shell registers and that key
// presses are compared with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib::app {

// Modifier bits of a Shortcut.
inline constexpr std::uint32_t kModCtrl = 1;
inline constexpr std::uint32_t kModShift = 2;
inline constexpr std::uint32_t kModAlt = 4;
inline constexpr std::uint32_t kModSuper = 8;

// A global shortcut: modifier bits and one key, compared by both. The key is
// an X11 keysym (lower-case for letters, e.g. 0x6b for K, 0xffc2 for F5), so
// the shell can hand it to the window system as it is.
struct Shortcut {
    std::uint32_t modifiers = 0;
    std::uint32_t key_code = 0;

    friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// Modifiers "Ctrl" (or "Control"), "Shift", "Alt", "Super" (or "Meta"), each at
// most once, in any order and letter case, then one key: a printable ASCII
// character, "F1" to "F24", or one of "Space", "Up", "Down", "Left", "Right",
// "Esc", "Backspace", "Delete", "Insert", "Home", "End", "PageUp", "PageDown",
// "Enter", "Tab", "Plus". None for anything else; the text is not trimmed.
std::optional<Shortcut> parse_hotkey(std::string_view text);

// Why a parsed shortcut cannot serve as a global hotkey, or none. A key
// without a modifier, or a key that types a character with Shift alone, would
// be taken from every other program: "K" could no longer be typed anywhere.
std::optional<std::string> hotkey_refusal(const Shortcut& shortcut);

// The canonical text of a shortcut, "Ctrl+Shift+P".
std::string hotkey_text(const Shortcut& shortcut);

}  // namespace app_lib::app
