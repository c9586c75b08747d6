// keybinder's grabs let the keys typed after a hotkey go on to the focused
// window until the program has read the press, which on a busy start comes
// later than a quick typist's next key. The same grabs taken again by this
// client replace keybinder's with ones that freeze the keyboard at the press:
// the keys after it wait in the X server until the press is read, and then
// for what it shows (keyboard_hold) or go on at once. GTK thread only;
// nothing on a display that is not X11.
#pragma once

#include "app/hotkey.h"

namespace app_lib::shell::gtk::frozen_hotkeys {

// Once, with `set_up_keybinder` setting keybinder up: the grabs are taken
// again after each keymap change (keybinder takes its own again then), and a
// press that no hold took lets the keyboard go on, so that it never stays
// frozen.
void install(void (*set_up_keybinder)());
// After keybinder grabbed the shortcut; and after it let it go.
void freeze(const app::Shortcut& shortcut);
void unfreeze(const app::Shortcut& shortcut);

}  // namespace app_lib::shell::gtk::frozen_hotkeys
