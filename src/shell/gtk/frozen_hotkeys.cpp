#include "shell/gtk/frozen_hotkeys.h"

#include <algorithm>
#include <vector>

// Before Xlib, which defines a Status macro.
#include "lib/log.h"
#include "shell/gtk/keyboard_hold.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace app_lib::shell::gtk::frozen_hotkeys {
namespace {

constexpr std::string_view kTarget = "app_lib::shell::hotkeys";

struct KeyGrab {
    int keycode;
    unsigned modifiers;
};

struct Frozen {
    app::Shortcut shortcut;
    std::vector<KeyGrab> grabs;  // as last taken
};

std::vector<Frozen>& frozen() {
    static std::vector<Frozen> list;
    return list;
}

GdkDisplay* x11_display() {
    GdkDisplay* display = gdk_display_get_default();
    return display != nullptr && GDK_IS_X11_DISPLAY(display) ? display : nullptr;
}

Display* x_display() {
    return gdk_x11_display_get_xdisplay(x11_display());
}

// The shortcut's key with exactly its modifiers, whatever lock keys are on.
std::vector<KeyGrab> key_grabs(Display* x, const app::Shortcut& shortcut) {
    const int keycode = XKeysymToKeycode(x, shortcut.key_code);
    if (keycode == 0) return {};
    unsigned modifiers = 0;
    if (shortcut.modifiers & app::kModCtrl) modifiers |= ControlMask;
    if (shortcut.modifiers & app::kModShift) modifiers |= ShiftMask;
    if (shortcut.modifiers & app::kModAlt) modifiers |= Mod1Mask;
    if (shortcut.modifiers & app::kModSuper) modifiers |= Mod4Mask;
    const unsigned locks[] = {LockMask, XkbKeysymToModifiers(x, XK_Num_Lock),
                              XkbKeysymToModifiers(x, XK_Scroll_Lock)};
    std::vector<KeyGrab> grabs;
    for (unsigned set = 0; set < 8; ++set) {
        unsigned with_locks = modifiers;
        for (unsigned lock = 0; lock < 3; ++lock) {
            if (set & (1U << lock)) with_locks |= locks[lock];
        }
        grabs.push_back({keycode, with_locks});
    }
    return grabs;
}

// A combination another program holds stays as keybinder left it.
void take(Frozen& entry) {
    Display* x = x_display();
    const ::Window root = gdk_x11_get_default_root_xwindow();
    entry.grabs = key_grabs(x, entry.shortcut);
    gdk_x11_display_error_trap_push(x11_display());
    for (const KeyGrab& key : entry.grabs) {
        XGrabKey(x, key.keycode, key.modifiers, root, False, GrabModeAsync, GrabModeSync);
    }
    gdk_x11_display_error_trap_pop_ignored(x11_display());
}

void drop(const Frozen& entry) {
    Display* x = x_display();
    const ::Window root = gdk_x11_get_default_root_xwindow();
    gdk_x11_display_error_trap_push(x11_display());
    for (const KeyGrab& key : entry.grabs) XUngrabKey(x, key.keycode, key.modifiers, root);
    gdk_x11_display_error_trap_pop_ignored(x11_display());
}

// The X server reports a keymap change when keys start coming from another
// keyboard: a second one, or an XTest client (xdotool, a remote desktop) at
// its first key, which falls between a hotkey's modifier and its key.
// keybinder then lets each grab go and takes it again, round trips apart; a
// key the server read in between went to the focused window, and the hotkey
// did nothing. So the server is held from before keybinder's handler to the
// end of ours: other clients' keys wait until every grab is back.
bool& server_held() {
    static bool held = false;
    return held;
}

void hold_server(GdkKeymap*, gpointer) {
    if (frozen().empty()) return;
    gdk_x11_display_grab(x11_display());
    server_held() = true;
}

void keys_changed(GdkKeymap*, gpointer) {
    for (Frozen& entry : frozen()) {
        drop(entry);
        take(entry);
    }
    if (server_held()) {
        server_held() = false;
        gdk_x11_display_ungrab(x11_display());
    }
    log::debug(kTarget, "Hotkeys grabbed again after a keymap change");
}

GdkFilterReturn thaw_unless_held(GdkXEvent* native, GdkEvent*, gpointer) {
    auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress) return GDK_FILTER_CONTINUE;
    const bool held = keyboard_hold::holding();
    log::debug(kTarget, "Key grabbed at the root",
               {{"keycode", event->xkey.keycode}, {"state", event->xkey.state}, {"held", held}});
    if (!held) {
        XAllowEvents(event->xkey.display, AsyncKeyboard, event->xkey.time);
        XFlush(event->xkey.display);
    }
    return GDK_FILTER_CONTINUE;
}

}  // namespace

void install(void (*set_up_keybinder)()) {
    GdkDisplay* display = x11_display();
    if (display == nullptr) return set_up_keybinder();
    GdkKeymap* keymap = gdk_keymap_get_for_display(display);
    g_signal_connect(keymap, "keys-changed", G_CALLBACK(hold_server), nullptr);
    set_up_keybinder();
    // After keybinder's own handlers: a press reaches this filter once its
    // handler ran, and a keymap change once keybinder grabbed its keys again.
    gdk_window_add_filter(gdk_get_default_root_window(), thaw_unless_held, nullptr);
    g_signal_connect(keymap, "keys-changed", G_CALLBACK(keys_changed), nullptr);
}

void freeze(const app::Shortcut& shortcut) {
    if (x11_display() == nullptr) return;
    take(frozen().emplace_back(Frozen{shortcut, {}}));
}

void unfreeze(const app::Shortcut& shortcut) {
    auto found = std::ranges::find(frozen(), shortcut, &Frozen::shortcut);
    if (found == frozen().end()) return;
    drop(*found);
    frozen().erase(found);
}

}  // namespace app_lib::shell::gtk::frozen_hotkeys
