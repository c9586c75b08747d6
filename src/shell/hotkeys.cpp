/*
 * Turns the configured hotkey texts into shortcuts, registers them with the desktop at start and
 * decides what a later press does. Each text is parsed and screened before the facility sees it,
 * and only shortcuts the facility accepted reach the returned result. Presses are judged against
 * the hotkeys held in the application state, not against that result, so the caller has to carry
 * the one over into the other.
 */
#include "shell/hotkeys.h"

#include <algorithm>
#include <array>
#include <utility>

#include "lib/log.h"
#include "lib/utf8.h"

namespace app_lib::shell {
namespace {

// Key names as the accelerator syntax writes them.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 26> kKeysymNames{{
    {0x20, "space"},       {0xff0d, "Return"},  {0xff09, "Tab"},       {0xff1b, "Escape"},
    {0xff08, "BackSpace"}, {0xffff, "Delete"},  {0xff63, "Insert"},    {0xff50, "Home"},
    {0xff57, "End"},       {0xff55, "Page_Up"}, {0xff56, "Page_Down"}, {0xff52, "Up"},
    {0xff54, "Down"},      {0xff51, "Left"},    {0xff53, "Right"},     {0x2b, "plus"},
    {0x2d, "minus"},       {0x3d, "equal"},     {0x2c, "comma"},       {0x2e, "period"},
    {0x2f, "slash"},       {0x5c, "backslash"}, {0x3b, "semicolon"},   {0x27, "apostrophe"},
    {0x60, "grave"},       {0xff61, "Print"},
}};

bool holds(const std::shared_ptr<PoisonLock<std::vector<app::Shortcut>>>& list,
           const app::Shortcut& shortcut) {
    // The named guard keeps the lock until the search is done, so the list cannot change under the
    // iterators.
    auto guard = list->lock();
    return std::ranges::find(*guard, shortcut) != guard->end();
}

// A stored hotkey as it may be registered: one saved before modifier-less keys
// were refused would otherwise take its key from every app.
std::optional<app::Shortcut> registrable(std::string_view role, std::string_view text) {
    auto shortcut = app::parse_hotkey(utf8::trim_whitespace(text));
    // Text that does not parse is dropped without a log line; only a shortcut that parses but is
    // refused gets a warning.
    if (!shortcut) return std::nullopt;
    if (auto refusal = app::hotkey_refusal(*shortcut)) {
        log::warn("app_lib",
                  fmt::format("Not registering the {} hotkey {}: {}", role, text, *refusal));
        return std::nullopt;
    }
    return shortcut;
}

}  // namespace

std::string accelerator_text(const app::Shortcut& shortcut) {
    std::string text;
    if (shortcut.modifiers & app::kModCtrl) text += "<Control>";
    if (shortcut.modifiers & app::kModShift) text += "<Shift>";
    if (shortcut.modifiers & app::kModAlt) text += "<Alt>";
    if (shortcut.modifiers & app::kModSuper) text += "<Super>";
    const std::uint32_t key = shortcut.key_code;
    // Function keys have consecutive codes from F1 at 0xffbe to F24: 0xffc2 gives 0xffc2 - 0xffbe
    // + 1 = 5, so "F5".
    if (key >= 0xffbe && key <= 0xffbe + 23) return text + fmt::format("F{}", key - 0xffbe + 1);
    for (const auto& [keysym, name] : kKeysymNames) {
        if (keysym == key) return text + std::string(name);
    }
    // A key without a name is written as its own character, so Control with 'k' becomes
    // "<Control>k". A new key that is not a plain character needs an entry in the table.
    return text + static_cast<char>(key);
}

StartupHotkeys register_startup_hotkeys(HotkeyFacility& facility, std::string_view primary,
                                        std::string_view backup, std::string_view mode_toggle) {
    StartupHotkeys result;
    if (auto shortcut = registrable("primary", primary)) {
        if (facility.register_shortcut(*shortcut)) {
            result.search.push_back(*shortcut);
            log::info("app_lib", fmt::format("Registered primary hotkey: {}", primary));
        } else {
            log::warn("app_lib", fmt::format("Failed to register primary hotkey: {}", primary));
        }
    }
    if (!utf8::trim_whitespace(backup).empty()) {
        auto shortcut = registrable("backup", backup);
        // Compared with the primary before registering, since the facility refuses a shortcut this
        // program already holds.
        if (shortcut && std::ranges::find(result.search, *shortcut) == result.search.end() &&
            facility.register_shortcut(*shortcut)) {
            result.search.push_back(*shortcut);
            log::info("app_lib", fmt::format("Registered backup hotkey: {}", backup));
        }
    }
    // Also reached when the texts were blank or refused. If Control+K is taken too, the list stays
    // empty and start goes on.
    if (result.search.empty()) {
        const app::Shortcut fallback{app::kModCtrl, 'k'};
        if (facility.register_shortcut(fallback)) result.search.push_back(fallback);
    }
    // Registered after the search hotkeys, so on a clash the search keeps the key.
    if (auto shortcut = registrable("mode-toggle", mode_toggle)) {
        if (facility.register_shortcut(*shortcut)) {
            result.mode_toggle = *shortcut;
            log::info("app_lib", fmt::format("Registered mode-toggle hotkey: {}", mode_toggle));
        } else {
            log::warn("app_lib",
                      fmt::format("Failed to register mode-toggle hotkey: {}", mode_toggle));
        }
    }
    return result;
}

HotkeyAction hotkey_action(app::AppState& state, const app::Shortcut& shortcut, bool pressed) {
    if (!pressed) return HotkeyAction::none;
    // Tested before the mode, so the mode hotkey still works while gaming. The temporary guard
    // ends with this condition, before the second lock is taken.
    if (*state.mode_toggle_hotkey->lock() == shortcut) return HotkeyAction::toggle_mode;
    if (!holds(state.registered_hotkeys, shortcut)) return HotkeyAction::none;
    return state.app_mode->load() == tasks::AppMode::gaming ? HotkeyAction::none
                                                            : HotkeyAction::toggle_overlay;
}

}  // namespace app_lib::shell
