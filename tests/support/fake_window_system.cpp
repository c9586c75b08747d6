/*
 * Keeps a desktop in memory: a call that changes a window adds a line to the request log, then
 * updates the entry in the windows map that later queries read. Unminimize, focus and emit_to only
 * log, and the queries log nothing. Apart from has_window, methods that look up a label need it to
 * be in the map already, because they use the result of find unchecked. Hotkeys are kept apart, in
 * two plain lists.
 */
#include "support/fake_window_system.h"

#include <algorithm>

namespace app_lib::test {

void FakeWindowSystem::record(std::string line) {
    // The mutex guards the log alone, so requests() can copy it while another thread adds lines.
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(line));
}

bool FakeWindowSystem::has_window(std::string_view label) {
    return windows.contains(label);
}

void FakeWindowSystem::show(std::string_view label) {
    record(fmt::format("show {}", label));
    windows.find(label)->second.visible = true;
}

void FakeWindowSystem::hide(std::string_view label) {
    record(fmt::format("hide {}", label));
    windows.find(label)->second.visible = false;
}

bool FakeWindowSystem::is_shown(std::string_view label) {
    return windows.find(label)->second.visible;
}

bool FakeWindowSystem::composited() {
    return compositor;
}

void FakeWindowSystem::unminimize(std::string_view label) {
    record(fmt::format("unminimize {}", label));
}

void FakeWindowSystem::focus(std::string_view label) {
    record(fmt::format("focus {}", label));
}

void FakeWindowSystem::set_size(std::string_view label, shell::Size size) {
    record(fmt::format("size {} {}x{}", label, size.width, size.height));
    windows.find(label)->second.size = size;
}

void FakeWindowSystem::set_position(std::string_view label, shell::Point position) {
    record(fmt::format("move {} {},{}", label, position.x, position.y));
    windows.find(label)->second.position = position;
}

void FakeWindowSystem::set_ignore_mouse(std::string_view label, bool ignore) {
    record(fmt::format("{} {}", ignore ? "ignore-mouse" : "take-mouse", label));
    windows.find(label)->second.ignores_mouse = ignore;
}

std::optional<shell::Point> FakeWindowSystem::outer_position(std::string_view label) {
    return windows.find(label)->second.position;
}

std::optional<shell::Size> FakeWindowSystem::outer_size(std::string_view label) {
    // set_size stores the requested size and the frame is added only here, so 100x50 with an
    // extra_width of 8 reads back as 108x50.
    const FakeWindow& window = windows.find(label)->second;
    return shell::Size{window.size.width + window.extra_width,
                       window.size.height + window.extra_height};
}

std::optional<std::vector<shell::Monitor>> FakeWindowSystem::monitors() {
    return monitor_list;
}

std::optional<shell::Monitor> FakeWindowSystem::current_monitor(std::string_view) {
    // The label plays no part: one setting answers for every window, and at() throws if the index
    // is past the list.
    if (!reported_monitor) return std::nullopt;
    return monitor_list.at(*reported_monitor);
}

std::optional<shell::Monitor> FakeWindowSystem::primary_monitor() {
    // The first monitor flagged primary wins; a list without one gives nullopt.
    auto primary = std::ranges::find_if(monitor_list, &shell::Monitor::primary);
    if (primary == monitor_list.end()) return std::nullopt;
    return *primary;
}

std::optional<shell::Point> FakeWindowSystem::cursor_position() {
    return cursor;
}

void FakeWindowSystem::emit_to(std::string_view label, std::string_view event,
                               const json::OrderedJson& payload) {
    record(fmt::format("emit {} {} {}", label, event, json::dump(payload)));
}

std::vector<std::string> FakeWindowSystem::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeWindowSystem::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

FakeWindowSystem::FakeWindow FakeWindowSystem::window(std::string_view label) const {
    return windows.find(label)->second;
}

Status FakeHotkeys::register_shortcut(const app::Shortcut& shortcut) {
    // Counted before the check, so refused calls show up in attempts as well.
    ++attempts;
    // A shortcut that is already registered is refused like a taken one, so this method adds no
    // duplicates.
    if (std::ranges::find(taken, shortcut) != taken.end() ||
        std::ranges::find(registered, shortcut) != registered.end()) {
        return fail("taken");
    }
    registered.push_back(shortcut);
    return {};
}

void FakeHotkeys::unregister_shortcut(const app::Shortcut& shortcut) {
    // Does nothing for a shortcut that is not registered.
    std::erase(registered, shortcut);
}

}  // namespace app_lib::test
