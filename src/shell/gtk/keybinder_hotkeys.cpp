#include "shell/gtk/keybinder_hotkeys.h"

#include <keybinder.h>

#include "lib/log.h"
#include "shell/gtk/frozen_hotkeys.h"
#include "shell/gtk/keyboard_hold.h"
#include "shell/gtk/main_thread.h"

namespace app_lib::shell::gtk {

struct KeybinderHotkeys::Binding {
    KeybinderHotkeys* owner;
    app::Shortcut shortcut;
};

namespace {

// The keys typed after a hotkey wait until what it shows can take them.
void pressed(const char* keys, void* data) {
    auto* binding = static_cast<KeybinderHotkeys::Binding*>(data);
    log::debug("app_lib::shell::hotkeys", "Hotkey pressed", {{"keys", keys}});
    keyboard_hold::hold();
    binding->owner->on_press(binding->shortcut);
    keyboard_hold::release_unless_awaited();
}

}  // namespace

KeybinderHotkeys::KeybinderHotkeys(std::function<void(const app::Shortcut&)> on_press)
    : on_press_(std::move(on_press)) {
    frozen_hotkeys::install([] {
        keybinder_init();
        // Cooked accelerators match the keysym that the modifiers produce, so
        // Control+Shift+P would have to be bound as "P" and "p" never fires;
        // raw ones match the key and the modifiers as given.
        keybinder_set_use_cooked_accelerators(FALSE);
    });
}

KeybinderHotkeys::~KeybinderHotkeys() = default;

void KeybinderHotkeys::on_press(const app::Shortcut& shortcut) {
    on_press_(shortcut);
}

Status KeybinderHotkeys::register_shortcut(const app::Shortcut& shortcut) {
    const std::string accelerator = accelerator_text(shortcut);
    std::lock_guard lock(mutex_);
    if (bindings_.contains(accelerator)) return fail("{} is already registered", accelerator);
    auto binding = std::make_unique<Binding>(Binding{this, shortcut});
    const bool bound = call_on_main<bool>([&] {
        if (keybinder_bind(accelerator.c_str(), pressed, binding.get()) == 0) return false;
        frozen_hotkeys::freeze(shortcut);
        return true;
    });
    if (!bound) return fail("{} is taken by another program", accelerator);
    bindings_.emplace(accelerator, std::move(binding));
    return {};
}

void KeybinderHotkeys::unregister_shortcut(const app::Shortcut& shortcut) {
    const std::string accelerator = accelerator_text(shortcut);
    std::lock_guard lock(mutex_);
    auto found = bindings_.find(accelerator);
    if (found == bindings_.end()) return;
    call_on_main<bool>([&] {
        keybinder_unbind(accelerator.c_str(), pressed);
        frozen_hotkeys::unfreeze(shortcut);
        return true;
    });
    bindings_.erase(found);
}

}  // namespace app_lib::shell::gtk
