// Commands of the global hotkeys: the search hotkeys (a primary and an
// optional backup) and the mode hotkey, each moved from the old combination
// to the new one with the shell before the texts are stored and broadcast.
#include "commands/registry.h"
#include "lib/log.h"
#include "lib/utf8.h"

namespace app_lib::commands {

namespace {

using app::AppHandle;
using app::CommandArgs;
using app::CommandResult;
using app::Shortcut;

// The answer of get_mode_toggle_hotkey while no text is stored; that handler only reports it and
// registers nothing.
constexpr std::string_view kDefaultModeHotkey = "Ctrl+Shift+P";

// Both updates call this after checking the texts and before releasing any hotkey, so a program
// without a shell gets an error while its state is still untouched.
Result<app::Shell*> hotkey_shell(AppHandle& app) {
    app::Shell* shell = app.shell();
    if (shell == nullptr) return fail("Global hotkeys are not available in this program");
    return shell;
}

// Texts and parsed shortcuts side by side: the texts are stored and broadcast, the shortcuts are
// compared and registered. `secondary_key` is empty exactly when `secondary` is "".
struct SearchHotkeys {
    std::string primary;
    std::string secondary;  // "" for none
    Shortcut primary_key;
    std::optional<Shortcut> secondary_key;
};

// The shortcut of a hotkey text that may be registered, or the error that
// starts with `invalid` ("Invalid hotkey: ") and names the text.
Result<Shortcut> usable_hotkey(const std::string& text, std::string_view invalid) {
    // Two ways to fail: a text that doesn't parse is named alone, while one that parses but is
    // refused also carries the reason in brackets.
    const auto parsed = app::parse_hotkey(text);
    if (!parsed) return fail("{}{}", invalid, text);
    if (auto refusal = app::hotkey_refusal(*parsed)) {
        return fail("{}{} ({})", invalid, text, *refusal);
    }
    return *parsed;
}

// Pure checking, with nothing registered or stored yet, so every error from here leaves the old
// hotkeys working. A backup of blanks only is trimmed to "" and counts as none.
Result<SearchHotkeys> check_search_hotkeys(std::string_view primary_text,
                                           std::string_view secondary_text) {
    SearchHotkeys hotkeys{std::string(utf8::trim_whitespace(primary_text)),
                          std::string(utf8::trim_whitespace(secondary_text)),
                          {},
                          std::nullopt};
    if (hotkeys.primary.empty()) return fail("Primary hotkey cannot be empty");
    auto primary = usable_hotkey(hotkeys.primary, "Invalid hotkey: ");
    if (!primary) return fail(primary.error());
    hotkeys.primary_key = *primary;
    if (!hotkeys.secondary.empty()) {
        auto secondary = usable_hotkey(hotkeys.secondary, "Invalid backup hotkey: ");
        if (!secondary) return fail(secondary.error());
        // Compares the parsed shortcuts, not the texts, so two spellings that parse to the same
        // combination are caught too.
        if (*secondary == *primary) return fail("Backup hotkey must differ from primary");
        hotkeys.secondary_key = *secondary;
    }
    return hotkeys;
}

// The order matters: check the texts, find the shell, release the old hotkeys, register the new
// ones, and only then store and broadcast. A refused primary therefore never reaches the settings.
CommandResult update_hotkeys(AppHandle& app, std::string_view primary_text,
                             std::string_view secondary_text) {
    auto hotkeys = check_search_hotkeys(primary_text, secondary_text);
    if (!hotkeys) return fail(hotkeys.error());
    auto shell = hotkey_shell(app);
    if (!shell) return fail(shell.error());
    app::AppState& state = app.state();
    // A copy, so the lock is held for this statement only and not during the calls to the shell;
    // the copy is also what gets put back if the primary is refused.
    const std::vector<Shortcut> old = *state.registered_hotkeys->lock();
    // The old hotkeys go first because the new set may contain one of them: when only the backup
    // changes, the primary would otherwise collide with its own registration.
    for (const Shortcut& hotkey : old) (void)(*shell)->unregister_hotkey(hotkey);
    if (!(*shell)->register_hotkey(hotkeys->primary_key)) {
        // `registered_hotkeys` has not been changed at this point, so after putting the old
        // hotkeys back it needs no correction.
        for (const Shortcut& hotkey : old) (void)(*shell)->register_hotkey(hotkey);
        return fail("Couldn't register " + hotkeys->primary +
                    " \u2014 another app may already use it");
    }
    // Collects only what the shell accepted, since the next update unregisters exactly this list.
    // A refused backup is left out of it and doesn't fail the command.
    std::vector<Shortcut> registered{hotkeys->primary_key};
    if (hotkeys->secondary_key) {
        if ((*shell)->register_hotkey(*hotkeys->secondary_key)) {
            registered.push_back(*hotkeys->secondary_key);
        } else {
            log::warn("app_lib::commands",
                      "Backup hotkey '" + hotkeys->secondary +
                          "' couldn't be registered (already in use). Primary still active.");
        }
    }
    *state.registered_hotkeys->lock() = std::move(registered);
    if (auto stored = state.db->set_setting("hotkey", hotkeys->primary); !stored) {
        return fail(stored.error());
    }
    if (auto stored = state.db->set_setting("hotkey_secondary", hotkeys->secondary); !stored) {
        return fail(stored.error());
    }
    // The trimmed texts serve both as the event's payload and as the command's answer; "" stands
    // for no backup.
    json::OrderedJson payload = {{"primary", hotkeys->primary}, {"secondary", hotkeys->secondary}};
    (void)app.emit("hotkey-changed", payload);
    return payload;
}

// Takes the same steps as update_hotkeys for a single shortcut, but here a refused registration
// also passes on the shell's own error text.
CommandResult set_mode_toggle_hotkey(AppHandle& app, std::string_view text) {
    const std::string hotkey(utf8::trim_whitespace(text));
    if (hotkey.empty()) return fail("Mode-toggle hotkey cannot be empty");
    const auto parsed = usable_hotkey(hotkey, "Invalid hotkey: ");
    if (!parsed) return fail(parsed.error());
    auto shell = hotkey_shell(app);
    if (!shell) return fail(shell.error());
    app::AppState& state = app.state();
    // Empty when no mode hotkey is registered; then there is nothing to release first and nothing
    // to put back after a failure.
    const std::optional<Shortcut> old = *state.mode_toggle_hotkey->lock();
    if (old) (void)(*shell)->unregister_hotkey(*old);
    if (auto registered = (*shell)->register_hotkey(*parsed); !registered) {
        if (old) {
            (void)(*shell)->register_hotkey(*old);
            *state.mode_toggle_hotkey->lock() = old;
        }
        return fail("Couldn't register " + hotkey + " (" + registered.error().message() +
                    ") \u2014 another app may already use it");
    }
    *state.mode_toggle_hotkey->lock() = *parsed;
    if (auto stored = state.db->set_setting("mode_toggle_hotkey", hotkey); !stored) {
        return fail(stored.error());
    }
    (void)app.emit("hotkey-changed", json::OrderedJson{{"mode_toggle", hotkey}});
    // The answer is null; the new text travels in the event under mode_toggle. update_hotkeys
    // sends the same event with primary and secondary, so a listener must look at which keys are
    // present.
    return json::OrderedJson(nullptr);
}

}  // namespace

void add_hotkey_commands(app::HandlerTable& table) {
    table["update_hotkeys"] = [](const CommandArgs& args, AppHandle& app) -> CommandResult {
        // A missing backup becomes "", so leaving it out removes the backup instead of keeping the
        // old one.
        return update_hotkeys(app, args.text("primary"),
                              args.optional_text("secondary").value_or(""));
    };
    table["set_mode_toggle_hotkey"] = [](const CommandArgs& args, AppHandle& app) -> CommandResult {
        return set_mode_toggle_hotkey(app, args.text("hotkey"));
    };
    table["get_mode_toggle_hotkey"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        auto stored = app.state().db->get_setting("mode_toggle_hotkey");
        if (!stored) return fail(stored.error());
        return json::OrderedJson(stored->value_or(std::string(kDefaultModeHotkey)));
    };
}

}  // namespace app_lib::commands
