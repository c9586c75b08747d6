// The search overlay: a transparent window that is never hidden after start
// but parked far outside every monitor at 2 × 2 pixels, transparent to the
// mouse, or shown over one whole monitor (taskbar included), focused and told
// by `overlay-shown`. Its position is its state: shown while x > -10000.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/window_system.h"

namespace app_lib::shell {

inline constexpr Point kParkPosition{-32000, -32000};
inline constexpr Size kParkSize{2, 2};

// The overlay choice as the user stored it: the monitor under the cursor for
// "" or "auto" (any case, trimmed), the N-th monitor for a plain number.
struct MonitorChoice {
    enum class Kind { cursor, index, fallback } kind = Kind::cursor;
    std::size_t index = 0;
    friend bool operator==(const MonitorChoice&, const MonitorChoice&) = default;
};
MonitorChoice parse_monitor_choice(std::string_view text);

// The first monitor, in list order, whose area holds the point.
std::optional<Monitor> monitor_at(std::span<const Monitor> monitors, Point point);

// The monitor the overlay opens on; none when not even a fallback exists.
std::optional<Monitor> choose_overlay_monitor(WindowSystem& windows, std::string_view choice);

// Where a window whose outer frame is `outer` goes so that the frame is
// centred on `monitor`: the border, halved and rounded down, to the left and up.
struct FramePlacement {
    Size border;
    Point offset;
};
FramePlacement frame_placement(const Monitor& monitor, Size outer);

// At start: shown once, oversized by 16 pixels around the primary monitor and
// transparent to the mouse, so that the web view paints; parked 120 ms later
// by a task of the caller's.
void prepare_search_overlay(WindowSystem& windows);
void park_search_overlay(WindowSystem& windows);

// Parks a shown overlay (unless `force_show`) and shows a parked one on the
// chosen monitor. Never fails.
void toggle_search_overlay(WindowSystem& windows, std::string_view overlay_monitor,
                           bool force_show);

}  // namespace app_lib::shell
