// The desktop program's own set-up step (shell::setup_app) over a temporary
// data folder, with fake windows, tray and hotkeys, the model loaders a test
// chooses and the command dispatcher with every command: commands are called
// by name as the frontend calls them, and every broadcast event is recorded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.h"
#include "shell/setup_app.h"
#include "support/fake_window_system.h"
#include "support/recording_app.h"
#include "support/scoped_env.h"

namespace app_lib::test {

struct DesktopOptions {
    unsigned blocking_threads = 4;
    // The profile picked at the first launch (the hardware's recommendation).
    std::string first_profile = "lite";
    // The text embedder's loader; none: every load fails with "no model here".
    std::function<Result<semantic::embedder::Embedder>()> text_embedder = {};
    // The database key; none: the tests' fixed key. The real program's own
    // derivation lets a test prepare a data folder that program then opens.
    std::function<Result<security::IndexKey>()> index_key = {};
};

class Desktop {
  public:
    // `appdata` holds the data folder; two desktops over one folder are two launches.
    Desktop(const std::filesystem::path& appdata, DesktopOptions options = {});
    // Stops the background work, then lets the tasks still running end.
    ~Desktop();

    Status set_up();
    app::AppState& state() { return app_->state(); }
    shell::ShellApp& app() { return *app_; }
    std::filesystem::path data_dir() const;

    // A command as the frontend sends it; the answer comes when its task ends.
    std::future<app::CommandResult> call(std::string_view command,
                                         json::Json payload = json::Json::object());
    // True once a broadcast event matches (also one sent before the call).
    bool wait_for(const std::function<bool(const RecordedEvent&)>& matches,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60));
    bool wait_for_stage(const std::string& stage);
    std::vector<RecordedEvent> events() const;
    // Drops the events recorded so far and records none from now on, so that
    // a harness measuring the program's memory holds no record of its own.
    void stop_recording_events();
    // How many files the watcher's "reindexed" events have reported so far.
    std::uint64_t reindexed_files() const;

  private:
    std::filesystem::path appdata_;
    ScopedEnv env_;
    DesktopOptions options_;
    runtime::Runtime runtime_;
    mutable std::mutex mutex_;
    std::condition_variable emitted_;
    std::vector<RecordedEvent> events_;
    bool recording_ = true;
    std::shared_ptr<shell::ShellApp> app_;
    std::unique_ptr<app::Dispatcher> dispatcher_;
    FakeWindowSystem windows_;
    FakeHotkeys hotkeys_;
    shell::ShellServices services_;
    std::unique_ptr<shell::BackgroundWork> work_;
};

}  // namespace app_lib::test
