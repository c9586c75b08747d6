/*
 * Plays the desktop shell in memory. Window requests pass through one recording method, which
 * keeps them as text in the order they came, while queries are answered from public fields that a
 * test sets. The shell finds windows by label and keeps shortcuts as text, so a test can compare
 * them with plain strings.
 */
#include "support/fake_shell.h"

#include <algorithm>

#include <fmt/format.h>

namespace app_lib::test {

// Takes `mutex_` itself, so callers must not hold it.
Status FakeWindow::record(std::string request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    return {};
}

Status FakeWindow::set_logical_size(double width, double height) {
    return record(fmt::format("logical {}x{}", width, height));
}

Status FakeWindow::set_physical_size(app::PixelSize size) {
    // Kept for outer_size(); a logical size is only recorded and does not change what that
    // reports.
    size_ = size;
    return record(fmt::format("size {}x{}", size.width, size.height));
}

Status FakeWindow::set_position(app::ScreenPoint point) {
    // Also makes a position readable again that the test had cleared.
    position = point;
    return record(fmt::format("position {},{}", point.x, point.y));
}

Result<app::ScreenPoint> FakeWindow::outer_position() {
    if (!position) return fail("position unreadable");
    return *position;
}

Result<app::PixelSize> FakeWindow::outer_size() {
    // The default 800x600 with a frame of 10x30 is reported as 810x630.
    return app::PixelSize{size_.width + frame.width, size_.height + frame.height};
}

Status FakeWindow::set_ignore_cursor_events(bool ignore) {
    return record(fmt::format("ignore_cursor {}", ignore));
}

Result<std::vector<app::Monitor>> FakeWindow::available_monitors() {
    if (!monitors) return fail("monitor list unavailable");
    return *monitors;
}

Result<std::optional<app::Monitor>> FakeWindow::primary_monitor() {
    return primary;
}

Result<std::optional<app::Monitor>> FakeWindow::current_monitor() {
    return current;
}

Status FakeWindow::emit(std::string_view event, const json::OrderedJson& payload) {
    {
        std::lock_guard lock(mutex_);
        last_payload_ = payload;
    }
    return record(fmt::format("emit {}", event));
}

json::OrderedJson FakeWindow::last_payload() const {
    std::lock_guard lock(mutex_);
    return last_payload_;
}

std::vector<std::string> FakeWindow::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeWindow::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

FakeShell::FakeShell() {
    for (const char* label : {"main", "search", "tray-popup"}) {
        windows[label] = std::make_shared<FakeWindow>();
    }
}

// Null for an unknown or removed label. The pointer is shared, so a window the caller already
// holds outlives its removal from the map.
std::shared_ptr<app::ShellWindow> FakeShell::window(std::string_view label) {
    auto found = windows.find(std::string(label));
    if (found == windows.end()) return nullptr;
    return found->second;
}

Status FakeShell::register_hotkey(const app::Shortcut& hotkey) {
    const std::string text = app::hotkey_text(hotkey);
    // A refused shortcut is not added to `registered`. The test must write `held_elsewhere` in the
    // form hotkey_text() gives, or nothing matches.
    if (held_elsewhere.contains(text)) return fail("{} is already grabbed", text);
    registered.push_back(text);
    return {};
}

Status FakeShell::unregister_hotkey(const app::Shortcut& hotkey) {
    // Removes every equal entry, and succeeds as well when there was none.
    std::erase(registered, app::hotkey_text(hotkey));
    return {};
}

Status FakeShell::set_launch_at_startup(bool enabled) {
    // Recorded before the failure is answered, so a test sees the attempt either way.
    launch_requests.push_back(enabled);
    if (autostart_fails) return fail("autostart folder is read-only");
    return {};
}

}  // namespace app_lib::test
