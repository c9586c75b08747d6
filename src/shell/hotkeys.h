// The desktop's global hotkeys: the accelerator text its grabs take, the
// registration of the search and mode hotkeys at start with the Control+K
// fallback, and the handler of a pressed shortcut. Shortcuts are parsed by
// `app::parse_hotkey`, so these and the ones the commands store agree.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "app/hotkey.h"
#include "lib/error.h"

namespace app_lib::shell {

// "<Control><Shift>p"-style accelerator text: modifiers, then the key's name.
std::string accelerator_text(const app::Shortcut& shortcut);

// The desktop's global-shortcut facility.
class HotkeyFacility {
  public:
    virtual ~HotkeyFacility() = default;
    // Fails when the shortcut is taken (by this program or another).
    virtual Status register_shortcut(const app::Shortcut& shortcut) = 0;
    virtual void unregister_shortcut(const app::Shortcut& shortcut) = 0;
};

struct StartupHotkeys {
    std::vector<app::Shortcut> search;  // in registration order, at most two
    std::optional<app::Shortcut> mode_toggle;
};

// The primary and backup search hotkeys (the backup only when it differs),
// Control+K when neither could be registered, then the mode hotkey. Never fails.
StartupHotkeys register_startup_hotkeys(HotkeyFacility& facility, std::string_view primary,
                                        std::string_view backup, std::string_view mode_toggle);

// What a press does: the mode hotkey flips the app mode (`cycle_app_mode`
// applies it in a task); a search hotkey toggles the overlay unless the mode
// is `gaming`. Releases and other shortcuts do nothing.
enum class HotkeyAction { none, toggle_mode, toggle_overlay };
HotkeyAction hotkey_action(app::AppState& state, const app::Shortcut& shortcut, bool pressed);

}  // namespace app_lib::shell
