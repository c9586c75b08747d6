// The set-up step: runs once on the GUI thread after the shell has created
// its three windows. It prepares the overlay and the tray, opens the data
// folder and the database, decides first launch or later launch, registers
// the hotkeys, loads the vector stores, builds every shared object into the
// AppState and registers it, then starts the background work. It never waits
// for a model: the deferred start-up task loads them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/startup_task.h"
#include "index_queue/queue_worker.h"
#include "indexer/extraction_job.h"
#include "lib/clock.h"
#include "shell/hotkeys.h"
#include "shell/shell_app.h"
#include "shell/tray_status.h"
#include "shell/window_system.h"

namespace app_lib::search {
class SearchEngine;
}

namespace app_lib::shell {

struct ShellServices {
    WindowSystem* windows = nullptr;
    HotkeyFacility* hotkeys = nullptr;
    std::shared_ptr<TrayIcon> tray;
    std::function<bool()> system_prefers_dark;
    std::function<Status(bool enabled)> set_launch_at_startup;
    std::function<std::string()> recommend_profile;
    std::function<Result<security::IndexKey>()> index_key;
    std::shared_ptr<indexer::FileExtraction> extraction;
    app::StartupServices startup;
    Clock* clock = nullptr;
};

// The work the set-up step started; stopping it (the destructor) ends the
// loops and waits for them.
class BackgroundWork {
  public:
    ~BackgroundWork();
    void stop();

  private:
    friend Result<std::unique_ptr<BackgroundWork>> setup_app(const std::shared_ptr<ShellApp>&,
                                                             ShellServices&);
    runtime::CancelFlag stop_;
    std::unique_ptr<index_queue::IndexQueueWorker> queue_worker_;
    std::vector<std::jthread> loops_;
};

Result<std::unique_ptr<BackgroundWork>> setup_app(const std::shared_ptr<ShellApp>& app,
                                                  ShellServices& services);

}  // namespace app_lib::shell
