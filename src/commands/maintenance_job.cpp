/*
 * Ties the background-task slot to an object's lifetime: a non-null app_ marks the one object that
 * must finish the task.
 */
#include "commands/maintenance_job.h"

#include <utility>

namespace app_lib::commands {

Result<MaintenanceJob> MaintenanceJob::claim(app::AppHandle& app, tasks::TaskKind kind) {
    if (auto started = tasks::start_background_task(*app.state().background_task, app, kind);
        !started) {
        return fail(started.error());
    }
    return MaintenanceJob(app, kind);
}

// Emptying the source's pointer keeps its destructor from finishing the task a second time.
MaintenanceJob::MaintenanceJob(MaintenanceJob&& other) noexcept
    : app_(std::exchange(other.app_, nullptr)), kind_(other.kind_) {}

MaintenanceJob::~MaintenanceJob() {
    if (app_) (void)tasks::finish_background_task(*app_->state().background_task, *app_);
}

// Not for a moved-from object, whose app_ is null.
void MaintenanceJob::report(std::uint64_t done, std::uint64_t total,
                            std::optional<std::string> current) {
    (void)tasks::report_task_progress(*app_->state().background_task, *app_, kind_, done, total,
                                      std::move(current));
}

}  // namespace app_lib::commands
