/*
 * Turns hotkey text into modifier bits and a keysym, and back. parse_hotkey peels modifier names
 * off the front until one part is left, which parse_key resolves; hotkey_text reverses this
 * through key_text. Parsing accepts shortcuts that hotkey_refusal turns down, so a caller needs
 * both before taking a key globally. Aliases and letter case vanish in the value, so different
 * spellings of one shortcut compare equal once parsed.
 */
#include "app/hotkey.h"

#include <array>

namespace app_lib::app {

namespace {

struct Name {
    std::string_view text;
    std::uint32_t value;
};

// Two names may share a bit, so "Ctrl+Control+K" counts as a repeated modifier and is refused.
constexpr std::array<Name, 6> kModifiers{{
    {"ctrl", kModCtrl},
    {"control", kModCtrl},
    {"shift", kModShift},
    {"alt", kModAlt},
    {"super", kModSuper},
    {"meta", kModSuper},
}};

// Keysyms of the named keys; the first name of a keysym is its canonical text.
constexpr std::array<Name, 18> kKeys{{
    {"Space", 0x20},
    {"Plus", 0x2b},
    {"Up", 0xff52},
    {"Down", 0xff54},
    {"Left", 0xff51},
    {"Right", 0xff53},
    {"Esc", 0xff1b},
    {"Escape", 0xff1b},
    {"Backspace", 0xff08},
    {"Delete", 0xffff},
    {"Insert", 0xff63},
    {"Home", 0xff50},
    {"End", 0xff57},
    {"PageUp", 0xff55},
    {"PageDown", 0xff56},
    {"Enter", 0xff0d},
    {"Return", 0xff0d},
    {"Tab", 0xff09},
}};

constexpr std::uint32_t kF1 = 0xffbe;
constexpr unsigned kFunctionKeys = 24;

// Folds ASCII letters only; other bytes must match exactly.
bool same_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// Needs a non-empty text, since it reads the first character; parse_hotkey turns empty parts away
// beforehand.
std::optional<std::uint32_t> parse_key(std::string_view text) {
    if (text.size() == 1) {
        const char c = text[0];
        if (c <= ' ' || c > '~' || c == '+') return std::nullopt;
        return c >= 'A' && c <= 'Z' ? static_cast<std::uint32_t>(c + 32)
                                    : static_cast<std::uint32_t>(c);
    }
    for (const Name& key : kKeys) {
        if (same_folded(key.text, text)) return key.value;
    }
    if ((text[0] == 'F' || text[0] == 'f') && text.size() <= 3) {
        unsigned number = 0;
        for (char c : text.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            number = number * 10 + static_cast<unsigned>(c - '0');
        }
        // "F12" gives 12 and so 0xffbe + 11 = 0xffc9; "F05" is refused for its leading zero and
        // "F25" for its range. The second character exists because one-character texts have
        // returned above.
        if (text[1] != '0' && number >= 1 && number <= kFunctionKeys) return kF1 + number - 1;
    }
    return std::nullopt;
}

std::string key_text(std::uint32_t key) {
    if (key >= kF1 && key < kF1 + kFunctionKeys) return "F" + std::to_string(key - kF1 + 1);
    for (const Name& name : kKeys) {
        if (name.value == key) return std::string(name.text);
    }
    // Letters are held in lower case and shown in upper case. The cast after this relies on the
    // key being printable ASCII, which holds for what parse_key returns.
    if (key >= 'a' && key <= 'z') return std::string(1, static_cast<char>(key - 32));
    return std::string(1, static_cast<char>(key));
}

}  // namespace

std::optional<Shortcut> parse_hotkey(std::string_view text) {
    Shortcut shortcut;
    for (;;) {
        const std::size_t plus = text.find('+');
        const std::string_view part = text.substr(0, plus);
        // Catches an empty text, a leading plus and a trailing one, so "Ctrl++" is refused and the
        // plus key has to be written "Ctrl+Plus".
        if (part.empty()) return std::nullopt;
        if (plus == std::string_view::npos) {
            const auto key = parse_key(part);
            if (!key) return std::nullopt;
            shortcut.key_code = *key;
            return shortcut;
        }
        const Name* modifier = nullptr;
        for (const Name& name : kModifiers) {
            if (same_folded(name.text, part)) modifier = &name;
        }
        if (modifier == nullptr || (shortcut.modifiers & modifier->value) != 0) return std::nullopt;
        shortcut.modifiers |= modifier->value;
        text.remove_prefix(plus + 1);
    }
}

std::optional<std::string> hotkey_refusal(const Shortcut& shortcut) {
    if (shortcut.modifiers == 0) {
        return "a key alone would be taken from every app; add Ctrl, Alt, Shift or Super";
    }
    // Function keys and arrows have keysyms above 0xff00, outside this range, so "Shift+F5"
    // passes; Space and Plus fall inside it.
    const bool types_a_character = shortcut.key_code >= 0x20 && shortcut.key_code <= 0x7e;
    if (shortcut.modifiers == kModShift && types_a_character) {
        return "Shift alone would take that character from typing in every app; add Ctrl, Alt "
               "or Super";
    }
    return std::nullopt;
}

std::string hotkey_text(const Shortcut& shortcut) {
    std::string text;
    constexpr std::array<Name, 4> kOrder{
        {{"Ctrl", kModCtrl}, {"Shift", kModShift}, {"Alt", kModAlt}, {"Super", kModSuper}}};
    // The fixed order gives equal shortcuts one text: "shift+control+p" comes out as
    // "Ctrl+Shift+P".
    for (const Name& modifier : kOrder) {
        if ((shortcut.modifiers & modifier.value) != 0) text += std::string(modifier.text) + "+";
    }
    return text + key_text(shortcut.key_code);
}

}  // namespace app_lib::app
