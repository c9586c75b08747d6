#include "shell/shell_app.h"

#include <stdexcept>

#include "shell/tray_status.h"

namespace app_lib::shell {

ShellApp::ShellApp(runtime::Runtime& runtime, Broadcast broadcast)
    : runtime_(runtime), broadcast_(std::move(broadcast)) {}

void ShellApp::manage(app::AppState state) {
    if (managed_.load()) return;
    state_.emplace(std::move(state));
    managed_.store(true);
}

app::AppState& ShellApp::state() {
    if (!managed_.load()) throw std::logic_error("state not managed yet");
    return *state_;
}

Status ShellApp::emit(std::string_view event, const json::OrderedJson& payload) {
    Status sent = broadcast_(event, payload);
    if (managed_.load()) refresh_tray_on_event(*state_, event, payload);
    return sent;
}

}  // namespace app_lib::shell
