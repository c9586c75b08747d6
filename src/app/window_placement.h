// Where the search overlay and the tray popup open: the overlay covers the
// monitor that the `overlay_monitor` choice names (or the one under the
// cursor), and without a compositor its page shows only what it draws; the popup
// opens against the screen edge that holds the tray, kept inside the area that
// panels leave free. Used by the window commands, the search hotkey and the
// tray icon.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "app/shell.h"

namespace app_lib::app {

// The stored `overlay_monitor` text, trimmed: "" or "auto" (any case) follow
// the cursor; digits, after at most one "+", fitting 64 bits, name a list
// index; anything else names nothing.
struct OverlayMonitorChoice {
    enum class Kind { follow_cursor, index, none } kind = Kind::follow_cursor;
    std::uint64_t index = 0;
};
OverlayMonitorChoice parse_overlay_monitor(std::string_view stored);

// The first monitor whose rectangle holds the point.
std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors, ScreenPoint point);

// The monitor of the choice among `monitors`, or none when the choice, the
// index or the cursor finds none (the caller then falls back).
std::optional<Monitor> chosen_overlay_monitor(const OverlayMonitorChoice& choice,
                                              const std::vector<Monitor>& monitors,
                                              std::optional<ScreenPoint> cursor);

// Shows the overlay over the chosen monitor, focused, and tells it
// `overlay-shown` with whether the screen is composited (the page then draws
// a see-through scrim, or its cards alone in a window shaped to them); or,
// unless `force_show`, hides
// (unmaps) it when it is shown. Shown or hidden is the window's own state,
// never read from its position. Failed window operations are dropped; nothing
// happens without a `search` window.
void toggle_search_overlay(AppHandle& app, bool force_show);

// The cursor from the system, else the centre of the window's monitor, else (0, 0).
ScreenPoint cursor_position(Shell& shell, ShellWindow& window);

// The screen edge that holds the tray: the one a panel reserves room at, else
// the nearer of top and bottom to the cursor (which the tray's menu left near
// the icon).
enum class TrayEdge { top, bottom, left, right };
TrayEdge tray_edge(const Monitor& monitor, ScreenPoint cursor);

// The tray popup's top-left corner: against the tray's edge of the monitor's
// free area, beside the cursor along it. Without a monitor, above and left of
// the cursor.
ScreenPoint tray_popup_position(ScreenPoint cursor, const std::optional<Monitor>& monitor);

// Places, shows and focuses `tray-popup`; "tray-popup window not found"
// without it. Failed window operations are dropped.
Status show_tray_popup_window(AppHandle& app);

}  // namespace app_lib::app
