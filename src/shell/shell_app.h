// The application handle of the desktop program: the one AppState, managed
// from the moment the set-up step registers it, the runtime, and broadcast of
// events to every page. The events that the tray follows (`app-mode`,
// `indexing-progress`, `background-summary-state`) also refresh the tray.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "app/app_handle.h"
#include "app/shell.h"

namespace app_lib::shell {

using Broadcast = std::function<Status(std::string_view event, const json::OrderedJson& payload)>;

class ShellApp final : public app::AppHandle {
  public:
    ShellApp(runtime::Runtime& runtime, Broadcast broadcast);

    // Once, by the set-up step; commands find the state from then on.
    void manage(app::AppState state);
    bool is_managed() const { return managed_.load(); }
    // Once, before the set-up step; commands reach the desktop through it.
    void attach_shell(std::shared_ptr<app::Shell> shell) { shell_ = std::move(shell); }

    app::AppState& state() override;
    runtime::Runtime& runtime() override { return runtime_; }
    app::Shell* shell() override { return shell_.get(); }
    Status emit(std::string_view event, const json::OrderedJson& payload) override;

  private:
    runtime::Runtime& runtime_;
    Broadcast broadcast_;
    std::optional<app::AppState> state_;
    std::shared_ptr<app::Shell> shell_;
    std::atomic<bool> managed_{false};
};

}  // namespace app_lib::shell
