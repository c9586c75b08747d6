// Keys typed while a window the user called up is still mapping would reach
// the window that had the focus before, since the window manager maps and
// focuses a window some time after it is asked to (on a loaded machine, or a
// window's first map, longer than a quick typist waits). A hold keeps those
// keys waiting in the X server (a keyboard grab that freezes its events)
// until the window is on screen with its page loaded and has the focus; they
// then reach it in order. A hotkey's press starts one from the press itself
// on (its grab froze the keyboard, frozen_hotkeys.h); a window that is asked
// to take the focus before it is mapped keeps it. The program has one keyboard grab
// at most, as an X client can. A hold never lasts more than a second. GTK
// thread only.
#pragma once

#include <gtk/gtk.h>

namespace app_lib::shell::gtk::keyboard_hold {

// Holds the keys typed from now on; nothing when they are held already,
// before the event loop runs, on a display that is not X11, or when another
// program has grabbed the keyboard.
void hold();
// Whether keys are held now.
bool holding();
// The keys held wait for `window`, which is on its way to the screen.
void await(GtkWidget* window);
// Ends a hold no window waits for (a hotkey that showed nothing).
void release_unless_awaited();
// `window` was mapped and its page has loaded: when the keys wait for it and
// it is on screen, it takes the focus, and then the keys.
void mapped(GtkWidget* window);
// `window` goes away: keys that wait for it go where the focus is.
void hidden(GtkWidget* window);

}  // namespace app_lib::shell::gtk::keyboard_hold
