// A maintenance job's hold on the one background-task slot, for the commands
// that run a job to its end inside their call: claiming it is refused with
// "task_already_running:" and the key of the job that holds the slot, and the
// hold releases the slot (broadcasting `task-state` null) on every way out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/app_handle.h"
#include "lib/error.h"
#include "tasks/task_slot.h"

namespace app_lib::commands {

class MaintenanceJob {
  public:
    static Result<MaintenanceJob> claim(app::AppHandle& app, tasks::TaskKind kind);

    MaintenanceJob(MaintenanceJob&& other) noexcept;
    MaintenanceJob& operator=(MaintenanceJob&&) = delete;
    ~MaintenanceJob();

    // Broadcast as `task-progress`; a job reports before the item it names.
    void report(std::uint64_t done, std::uint64_t total,
                std::optional<std::string> current = std::nullopt);

  private:
    MaintenanceJob(app::AppHandle& app, tasks::TaskKind kind) : app_(&app), kind_(kind) {}

    app::AppHandle* app_;  // none once moved from
    tasks::TaskKind kind_;
};

}  // namespace app_lib::commands
