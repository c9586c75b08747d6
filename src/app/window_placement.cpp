/*
 * Sizes and positions the search overlay and the tray popup, then shows them. For the overlay, the
 * stored choice is parsed and matched against the monitor list and the cursor; if that finds
 * nothing, the window's current monitor or else the primary one is used. For the popup, the cursor
 * picks the monitor, the monitor's work area picks the tray's edge, and that edge decides which
 * coordinate is pinned and which follows the cursor. Parsing and geometry are kept apart from the
 * window calls, and no state is held here between calls.
 */
#include "app/window_placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/log.h"
#include "lib/utf8.h"

namespace app_lib::app {

namespace {

// Logical pixels: the window is given this size as it is, while tray_popup_position multiplies it
// by the scale factor, so both must use the same constants.
constexpr double kPopupWidth = 340;
constexpr double kPopupHeight = 460;
// Added to physical coordinates without scaling, so it stays 8 physical pixels on a monitor of
// scale 2.
constexpr std::int32_t kPopupMargin = 8;

// Drops the fraction, saturating at the 32-bit limits; 0 for NaN.
std::int32_t whole_pixels(double value) {
    if (std::isnan(value)) return 0;
    // A double holds both limits exactly, so the clamped value fits the cast, which would be
    // undefined out of range.
    constexpr double kMin = std::numeric_limits<std::int32_t>::min();
    constexpr double kMax = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(std::trunc(value), kMin, kMax));
}

// The right and bottom edges are exclusive: a monitor at x 0 with width 1920 holds 0 to 1919, and
// 1920 belongs to a neighbour starting there. The 64-bit differences cannot overflow, however far
// apart the coordinates are.
bool holds(const Monitor& monitor, ScreenPoint point) {
    const std::int64_t x = point.x - std::int64_t{monitor.position.x};
    const std::int64_t y = point.y - std::int64_t{monitor.position.y};
    return x >= 0 && x < monitor.size.width && y >= 0 && y < monitor.size.height;
}

std::optional<Monitor> current_or_primary(ShellWindow& window) {
    // Two checks, because the query can fail or can succeed and report no monitor; either way the
    // next source is tried.
    if (auto current = window.current_monitor(); current && *current) return *current;
    if (auto primary = window.primary_monitor(); primary && *primary) return *primary;
    return std::nullopt;
}

std::string overlay_choice_text(AppState& state) {
    auto choice = state.overlay_monitor->lock();
    return choice.poisoned() ? std::string() : *choice;
}

// The size is set before the outer size is read, because the border is the difference between the
// two. For a monitor at (0,0) of 1920x1080 and an outer size of 1930x1110 the borders are 10 and
// 30, so the window moves to (-5,-15).
void place_overlay(ShellWindow& window, const Monitor& monitor) {
    const ScreenRect frame{monitor.position, monitor.size};
    (void)window.set_physical_size(frame.size);
    (void)window.set_position(frame.position);
    // A frame the window manager adds is split evenly around the monitor.
    auto outer = window.outer_size();
    if (!outer) return;
    const auto border = [](std::uint32_t outside, std::uint32_t inside) {
        // An outer size below the requested one counts as no border, so the window is not shifted
        // inwards.
        return std::max<std::int64_t>(std::int64_t{outside} - inside, 0);
    };
    const std::int64_t border_x = border(outer->width, frame.size.width);
    const std::int64_t border_y = border(outer->height, frame.size.height);
    const std::int64_t offset_x = border_x / 2, offset_y = border_y / 2;
    if (offset_x != 0 || offset_y != 0) {
        (void)window.set_position({static_cast<std::int32_t>(frame.position.x - offset_x),
                                   static_cast<std::int32_t>(frame.position.y - offset_y)});
    }
    log::console(fmt::format(
        "overlay activate: monitor=({},{}) {}x{} | outer={}x{} border=({},{}) → offset=(-{},-{})",
        monitor.position.x, monitor.position.y, monitor.size.width, monitor.size.height,
        outer->width, outer->height, border_x, border_y, offset_x, offset_y));
}

}  // namespace

OverlayMonitorChoice parse_overlay_monitor(std::string_view stored) {
    std::string_view text = utf8::trim_whitespace(stored);
    if (text.empty() || utf8::to_lower(text) == "auto") return {};
    if (text.front() == '+') text.remove_prefix(1);
    // A lone "+" names nothing; a second plus fails the digit test below.
    if (text.empty()) return {.kind = OverlayMonitorChoice::Kind::none};
    std::uint64_t index = 0;
    for (char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. At 1844674407370955161 a next digit 5 still fits,
        // giving the 64-bit maximum, while a 6 lowers the bound to 1844674407370955160 and the
        // text is refused.
        if (c < '0' || c > '9' ||
            index > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return {.kind = OverlayMonitorChoice::Kind::none};
        }
        index = index * 10 + digit;
    }
    return {.kind = OverlayMonitorChoice::Kind::index, .index = index};
}

std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors, ScreenPoint point) {
    for (const Monitor& monitor : monitors) {
        if (holds(monitor, point)) return monitor;
    }
    return std::nullopt;
}

std::optional<Monitor> chosen_overlay_monitor(const OverlayMonitorChoice& choice,
                                              const std::vector<Monitor>& monitors,
                                              std::optional<ScreenPoint> cursor) {
    switch (choice.kind) {
        case OverlayMonitorChoice::Kind::follow_cursor:
            if (!cursor) return std::nullopt;
            return monitor_at(monitors, *cursor);
        case OverlayMonitorChoice::Kind::index:
            // Indexes count from 0: with two monitors, 1 is the second and 2 finds none.
            if (choice.index >= monitors.size()) return std::nullopt;
            return monitors[choice.index];
        case OverlayMonitorChoice::Kind::none:
            break;
    }
    return std::nullopt;
}

void toggle_search_overlay(AppHandle& app, bool force_show) {
    Shell* shell = app.shell();
    if (shell == nullptr) return;
    auto window = shell->window("search");
    if (!window) return;
    // A failed query counts as hidden, so the toggle then shows the window.
    if (!force_show && window->is_shown().value_or(false)) {
        (void)window->hide();
        return;
    }
    const OverlayMonitorChoice choice = parse_overlay_monitor(overlay_choice_text(app.state()));
    std::optional<Monitor> monitor;
    if (auto monitors = window->available_monitors(); monitors) {
        monitor = chosen_overlay_monitor(choice, *monitors, shell->cursor_position());
    }
    // Reached when the list could not be read as well as when the choice matched nothing, so a
    // stored index of an unplugged monitor still opens the overlay.
    if (!monitor) monitor = current_or_primary(*window);
    if (monitor) place_overlay(*window, *monitor);
    // A screen whose compositor cannot be asked about is taken to have one.
    const bool composited = window->is_composited().value_or(true);
    (void)window->set_ignore_cursor_events(false);
    (void)window->show();
    (void)window->set_focus();
    // After the map: a page changed while unmapped is not drawn again until then.
    (void)window->emit("overlay-shown", json::OrderedJson{{"composited", composited}});
}

ScreenPoint cursor_position(Shell& shell, ShellWindow& window) {
    if (auto cursor = shell.cursor_position()) return *cursor;
    if (auto current = window.current_monitor(); current && *current) {
        const Monitor& monitor = **current;
        return {static_cast<std::int32_t>(monitor.position.x + monitor.size.width / 2),
                static_cast<std::int32_t>(monitor.position.y + monitor.size.height / 2)};
    }
    return {0, 0};
}

// The first match wins, in the order top, bottom, left, right, when panels reserve several edges.
// A 1920x1080 monitor at (0,0) with a work area of 1920x1040 at the same corner gives bottom,
// since 1040 is less than 1080. A work area equal to the monitor matches none and leaves the
// decision to the cursor.
TrayEdge tray_edge(const Monitor& monitor, ScreenPoint cursor) {
    if (const auto& work = monitor.work_area) {
        const std::int64_t monitor_right = std::int64_t{monitor.position.x} + monitor.size.width;
        const std::int64_t monitor_bottom = std::int64_t{monitor.position.y} + monitor.size.height;
        if (work->position.y > monitor.position.y) return TrayEdge::top;
        if (std::int64_t{work->position.y} + work->size.height < monitor_bottom)
            return TrayEdge::bottom;
        if (work->position.x > monitor.position.x) return TrayEdge::left;
        if (std::int64_t{work->position.x} + work->size.width < monitor_right)
            return TrayEdge::right;
    }
    // No panel reserves room: the tray is at the edge the pointer is nearer.
    const std::int64_t middle = std::int64_t{monitor.position.y} + monitor.size.height / 2;
    return cursor.y < middle ? TrayEdge::top : TrayEdge::bottom;
}

// At scale 1, with a free area of 1920x1040 at (0,0) on a 1920x1080 monitor and the cursor at
// (1800,1060), the tray is at the bottom. The x beside the cursor is 1800 - 340 + 8 = 1468, within
// 8 to 1572, and y is pinned to 1040 - 460 - 8 = 572.
ScreenPoint tray_popup_position(ScreenPoint cursor, const std::optional<Monitor>& monitor) {
    const double scale = monitor ? monitor->scale_factor : 1.0;
    const std::int32_t width = whole_pixels(kPopupWidth * scale);
    const std::int32_t height = whole_pixels(kPopupHeight * scale);
    // Above and left of the pointer, as for a tray at the bottom right.
    const ScreenPoint beside{cursor.x - width + kPopupMargin, cursor.y - height};
    if (!monitor) return beside;
    const ScreenRect area =
        monitor->work_area.value_or(ScreenRect{monitor->position, monitor->size});
    const std::int32_t left = area.position.x + kPopupMargin;
    const std::int32_t top = area.position.y + kPopupMargin;
    // When the area is too small the lower bound wins.
    const std::int32_t right = std::max(
        left, static_cast<std::int32_t>(area.position.x + area.size.width - width - kPopupMargin));
    const std::int32_t bottom = std::max(
        top, static_cast<std::int32_t>(area.position.y + area.size.height - height - kPopupMargin));
    // The upper bound is applied first, so the lower one has the last word.
    const auto within = [](std::int32_t value, std::int32_t low, std::int32_t high) {
        return std::max(low, std::min(value, high));
    };
    switch (tray_edge(*monitor, cursor)) {
        case TrayEdge::top:
            return {within(beside.x, left, right), top};
        case TrayEdge::bottom:
            return {within(beside.x, left, right), bottom};
        case TrayEdge::left:
            // At a side edge the popup is centred on the cursor's height instead of standing above
            // it.
            return {left, within(cursor.y - height / 2, top, bottom)};
        case TrayEdge::right:
            break;
    }
    return {right, within(cursor.y - height / 2, top, bottom)};
}

Status show_tray_popup_window(AppHandle& app) {
    Shell* shell = app.shell();
    auto window = shell == nullptr ? nullptr : shell->window("tray-popup");
    if (!window) return fail("tray-popup window not found");
    const ScreenPoint cursor = cursor_position(*shell, *window);
    std::optional<Monitor> monitor;
    // Looks for the cursor's monitor first, because the popup window itself may last have been on
    // another one.
    if (auto monitors = window->available_monitors(); monitors)
        monitor = monitor_at(*monitors, cursor);
    // There is no fallback to the primary monitor here: if this finds none too, the position is
    // taken from the cursor alone.
    if (!monitor) {
        if (auto current = window->current_monitor(); current && *current) monitor = *current;
    }
    (void)window->set_logical_size(kPopupWidth, kPopupHeight);
    (void)window->set_position(tray_popup_position(cursor, monitor));
    (void)window->show();
    (void)window->set_focus();
    return {};
}

}  // namespace app_lib::app
