#include "shell/overlay_placement.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "shell/window_commands.h"

namespace app_lib::shell {
namespace {

constexpr int kShownThreshold = -10000;

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

bool is_auto(std::string_view text) {
    return text.size() == 4 && std::ranges::equal(text, std::string_view("auto"), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

std::optional<Monitor> fallback_monitor(WindowSystem& windows) {
    if (auto current = windows.current_monitor(kSearchWindow)) return current;
    return windows.primary_monitor();
}

void park(WindowSystem& windows) {
    windows.set_ignore_mouse(kSearchWindow, true);
    windows.set_size(kSearchWindow, kParkSize);
    windows.set_position(kSearchWindow, kParkPosition);
}

void place(WindowSystem& windows, const Monitor& monitor) {
    windows.set_size(kSearchWindow, monitor.size);
    windows.set_position(kSearchWindow, monitor.position);
    const auto outer = windows.outer_size(kSearchWindow);
    if (!outer) return;
    const FramePlacement frame = frame_placement(monitor, *outer);
    if (frame.offset.x != 0 || frame.offset.y != 0) {
        windows.set_position(kSearchWindow, {monitor.position.x - frame.offset.x,
                                             monitor.position.y - frame.offset.y});
    }
    fmt::print(stderr,
               "[Quillstone] overlay activate: monitor=({},{}) {}x{} | outer={}x{} border=({},{}) "
               "→ offset=(-{},-{})\n",
               monitor.position.x, monitor.position.y, monitor.size.width, monitor.size.height,
               outer->width, outer->height, frame.border.width, frame.border.height,
               frame.offset.x, frame.offset.y);
}

}  // namespace

MonitorChoice parse_monitor_choice(std::string_view text) {
    text = trim(text);
    if (text.empty() || is_auto(text)) return {};
    std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
    std::size_t index = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        !std::isdigit(static_cast<unsigned char>(digits.front()))) {
        return {MonitorChoice::Kind::fallback};
    }
    return {MonitorChoice::Kind::index, index};
}

std::optional<Monitor> monitor_at(std::span<const Monitor> monitors, Point point) {
    for (const Monitor& monitor : monitors) {
        const long right = static_cast<long>(monitor.position.x) + monitor.size.width;
        const long bottom = static_cast<long>(monitor.position.y) + monitor.size.height;
        if (point.x >= monitor.position.x && point.x < right && point.y >= monitor.position.y &&
            point.y < bottom) {
            return monitor;
        }
    }
    return std::nullopt;
}

std::optional<Monitor> choose_overlay_monitor(WindowSystem& windows, std::string_view choice) {
    const MonitorChoice parsed = parse_monitor_choice(choice);
    if (parsed.kind == MonitorChoice::Kind::cursor) {
        const auto cursor = windows.cursor_position();
        const auto monitors = cursor ? windows.monitors() : std::nullopt;
        if (monitors) {
            if (auto found = monitor_at(*monitors, *cursor)) return found;
        }
    } else if (parsed.kind == MonitorChoice::Kind::index) {
        const auto monitors = windows.monitors();
        if (monitors && parsed.index < monitors->size()) return (*monitors)[parsed.index];
    }
    return fallback_monitor(windows);
}

FramePlacement frame_placement(const Monitor& monitor, Size outer) {
    const Size border{std::max(0, outer.width - monitor.size.width),
                      std::max(0, outer.height - monitor.size.height)};
    return {border, {border.width / 2, border.height / 2}};
}

void prepare_search_overlay(WindowSystem& windows) {
    if (!windows.has_window(kSearchWindow)) return;
    if (auto primary = windows.primary_monitor()) {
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

void toggle_search_overlay(WindowSystem& windows, std::string_view overlay_monitor,
                           bool force_show) {
    if (!windows.has_window(kSearchWindow)) return;
    const auto position = windows.outer_position(kSearchWindow);
    if (!force_show && position && position->x > kShownThreshold) {
        park(windows);
        return;
    }
    if (auto monitor = choose_overlay_monitor(windows, overlay_monitor)) place(windows, *monitor);
    windows.set_ignore_mouse(kSearchWindow, false);
    windows.focus(kSearchWindow);
    windows.emit_to(kSearchWindow, "overlay-shown", nullptr);
}

}  // namespace app_lib::shell
