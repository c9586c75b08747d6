#include "shell/hotkeys.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "lib/log.h"

namespace app_lib::shell {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::optional<std::uint32_t> modifier_named(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 14> names{{
        {"ctrl", kControl}, {"control", kControl}, {"cmdorctrl", kControl},
        {"commandorcontrol", kControl}, {"cmdorcontrol", kControl}, {"commandorctrl", kControl},
        {"shift", kShift}, {"alt", kAlt}, {"option", kAlt}, {"super", kSuper}, {"meta", kSuper},
        {"cmd", kSuper}, {"command", kSuper}, {"win", kSuper},
    }};
    const std::string key = lower(name);
    for (const auto& [known, bit] : names) {
        if (known == key) return bit;
    }
    return std::nullopt;
}

// Named keys and their X keysyms.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 34> kNamedKeys{{
    {"space", 0x20},      {"enter", 0xff0d},    {"return", 0xff0d},  {"tab", 0xff09},
    {"escape", 0xff1b},   {"esc", 0xff1b},      {"backspace", 0xff08}, {"delete", 0xffff},
    {"insert", 0xff63},   {"home", 0xff50},     {"end", 0xff57},     {"pageup", 0xff55},
    {"pagedown", 0xff56}, {"up", 0xff52},       {"down", 0xff54},    {"left", 0xff51},
    {"right", 0xff53},    {"arrowup", 0xff52},  {"arrowdown", 0xff54}, {"arrowleft", 0xff51},
    {"arrowright", 0xff53}, {"plus", 0x2b},     {"minus", 0x2d},     {"equal", 0x3d},
    {"comma", 0x2c},      {"period", 0x2e},     {"slash", 0x2f},     {"backslash", 0x5c},
    {"semicolon", 0x3b},  {"quote", 0x27},      {"backquote", 0x60}, {"bracketleft", 0x5b},
    {"bracketright", 0x5d}, {"printscreen", 0xff61},
}};

// Key names as the accelerator syntax writes them.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 26> kKeysymNames{{
    {0x20, "space"},     {0xff0d, "Return"},   {0xff09, "Tab"},      {0xff1b, "Escape"},
    {0xff08, "BackSpace"}, {0xffff, "Delete"}, {0xff63, "Insert"},   {0xff50, "Home"},
    {0xff57, "End"},     {0xff55, "Page_Up"},  {0xff56, "Page_Down"}, {0xff52, "Up"},
    {0xff54, "Down"},    {0xff51, "Left"},     {0xff53, "Right"},    {0x2b, "plus"},
    {0x2d, "minus"},     {0x3d, "equal"},      {0x2c, "comma"},      {0x2e, "period"},
    {0x2f, "slash"},     {0x5c, "backslash"},  {0x3b, "semicolon"},  {0x27, "apostrophe"},
    {0x60, "grave"},     {0xff61, "Print"},
}};

std::optional<std::uint32_t> key_named(std::string_view name) {
    const std::string key = lower(name);
    if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) {
        return static_cast<std::uint32_t>(key[0]);
    }
    if (key.size() == 4 && key.starts_with("key") && std::isalpha(static_cast<unsigned char>(key[3]))) {
        return static_cast<std::uint32_t>(key[3]);
    }
    if (key.size() == 6 && key.starts_with("digit") && std::isdigit(static_cast<unsigned char>(key[5]))) {
        return static_cast<std::uint32_t>(key[5]);
    }
    if (key.size() >= 2 && key[0] == 'f') {
        int number = 0;
        for (char c : std::string_view(key).substr(1)) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
            number = number * 10 + (c - '0');
        }
        if (number >= 1 && number <= 24) return 0xffbe + static_cast<std::uint32_t>(number - 1);
        return std::nullopt;
    }
    for (const auto& [known, keysym] : kNamedKeys) {
        if (known == key) return keysym;
    }
    return std::nullopt;
}

bool holds(const std::shared_ptr<PoisonLock<std::vector<app::Shortcut>>>& list,
           const app::Shortcut& shortcut) {
    auto guard = list->lock();
    return std::ranges::find(*guard, shortcut) != guard->end();
}

}  // namespace

Result<app::Shortcut> parse_hotkey(std::string_view text) {
    app::Shortcut shortcut;
    bool have_key = false;
    std::string_view rest = text;
    while (true) {
        const std::size_t plus = rest.find('+', 1);  // "+" alone is no separator
        const std::string_view token = trim(rest.substr(0, plus));
        if (token.empty()) return fail("Invalid hotkey: {}", text);
        if (auto modifier = modifier_named(token); modifier && plus != std::string_view::npos) {
            shortcut.modifiers |= *modifier;
        } else if (auto key = key_named(token); key && !have_key && plus == std::string_view::npos) {
            shortcut.key_code = *key;
            have_key = true;
        } else {
            return fail("Invalid hotkey: {}", text);
        }
        if (plus == std::string_view::npos) break;
        rest = rest.substr(plus + 1);
    }
    if (!have_key) return fail("Invalid hotkey: {}", text);
    return shortcut;
}

std::string accelerator_text(const app::Shortcut& shortcut) {
    std::string text;
    if (shortcut.modifiers & kControl) text += "<Control>";
    if (shortcut.modifiers & kShift) text += "<Shift>";
    if (shortcut.modifiers & kAlt) text += "<Alt>";
    if (shortcut.modifiers & kSuper) text += "<Super>";
    const std::uint32_t key = shortcut.key_code;
    if (key >= 0xffbe && key <= 0xffbe + 23) return text + fmt::format("F{}", key - 0xffbe + 1);
    for (const auto& [keysym, name] : kKeysymNames) {
        if (keysym == key) return text + std::string(name);
    }
    return text + static_cast<char>(key);
}

StartupHotkeys register_startup_hotkeys(HotkeyFacility& facility, std::string_view primary,
                                        std::string_view backup, std::string_view mode_toggle) {
    StartupHotkeys result;
    if (auto shortcut = parse_hotkey(primary)) {
        if (facility.register_shortcut(*shortcut)) {
            result.search.push_back(*shortcut);
            log::info("app_lib", fmt::format("Registered primary hotkey: {}", primary));
        } else {
            log::warn("app_lib", fmt::format("Failed to register primary hotkey: {}", primary));
        }
    }
    if (!trim(backup).empty()) {
        auto shortcut = parse_hotkey(backup);
        if (shortcut && std::ranges::find(result.search, *shortcut) == result.search.end() &&
            facility.register_shortcut(*shortcut)) {
            result.search.push_back(*shortcut);
            log::info("app_lib", fmt::format("Registered backup hotkey: {}", backup));
        }
    }
    if (result.search.empty()) {
        const app::Shortcut fallback{kControl, 'k'};
        if (facility.register_shortcut(fallback)) result.search.push_back(fallback);
    }
    if (auto shortcut = parse_hotkey(mode_toggle)) {
        if (facility.register_shortcut(*shortcut)) {
            result.mode_toggle = *shortcut;
            log::info("app_lib", fmt::format("Registered mode-toggle hotkey: {}", mode_toggle));
        } else {
            log::warn("app_lib", fmt::format("Failed to register mode-toggle hotkey: {}", mode_toggle));
        }
    }
    return result;
}

HotkeyAction hotkey_action(app::AppState& state, const app::Shortcut& shortcut, bool pressed) {
    if (!pressed) return HotkeyAction::none;
    if (*state.mode_toggle_hotkey->lock() == shortcut) return HotkeyAction::toggle_mode;
    if (!holds(state.registered_hotkeys, shortcut)) return HotkeyAction::none;
    return state.app_mode->load() == app::AppMode::gaming ? HotkeyAction::none
                                                          : HotkeyAction::toggle_overlay;
}

}  // namespace app_lib::shell
