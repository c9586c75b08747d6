/*
 * Sizes and moves the search overlay through the given window system; both functions do nothing
 * when that window does not exist.
 */
#include "shell/overlay_placement.h"

#include "shell/window_commands.h"

namespace app_lib::shell {

void prepare_search_overlay(WindowSystem& windows) {
    if (!windows.has_window(kSearchWindow)) return;
    if (auto primary = windows.primary_monitor()) {
        // The 32 covers 16 pixels on either side: 1920 × 1080 at 0,0 becomes 1952 × 1112 at
        // -16,-16.
        windows.set_size(kSearchWindow, {primary->size.width + 32, primary->size.height + 32});
        windows.set_position(kSearchWindow, {primary->position.x - 16, primary->position.y - 16});
    }
    windows.set_ignore_mouse(kSearchWindow, true);
    windows.show(kSearchWindow);
}

void park_search_overlay(WindowSystem& windows) {
    if (!windows.has_window(kSearchWindow)) return;
    windows.set_size(kSearchWindow, kParkSize);
    windows.set_position(kSearchWindow, kParkPosition);
}

}  // namespace app_lib::shell
