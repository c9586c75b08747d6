// Commands that hold, resume and stop folder runs through the shared indexing
// control, which a run reads between files: pause, resume, stop everything
// (the waiting folders are dropped too), and cancel only the folder under way
// (the queue goes on with the next one).
#include "background_summary/state_ops.h"
#include "commands/command_results.h"
#include "commands/indexing_stop.h"
#include "commands/registry.h"
#include "lib/log.h"

namespace app_lib::commands {

namespace {

using app::AppHandle;
using app::CommandArgs;
using app::CommandResult;
using indexer::IndexingControl;

constexpr std::string_view kTarget = "app_lib::commands";

CommandResult set_control(AppHandle& app, IndexingControl control, std::string_view stage,
                          std::string_view log_line) {
    app.state().pipeline->indexing_control->store(control);
    index_queue::emit_indexing_stage(app, *app.state().pipeline->last_progress, stage);
    log::info(kTarget, log_line);
    return null_result();
}

// The stopped runs are left unfinished; the summary counters start over.
CommandResult stop_runs(AppHandle& app, bool clear_pending, std::string_view log_line) {
    auto& state = app.state();
    const auto stopped = stop_active_runs(app, {.clear_pending = clear_pending});
    mark_runs_unfinished(*state.db, stopped);
    background_summary::reset_summary_progress(app, *state.summary_state);
    index_queue::emit_indexing_stage(app, *state.pipeline->last_progress, "stopped");
    log::info(kTarget, log_line);
    return null_result();
}

}  // namespace

void add_indexing_control_commands(app::HandlerTable& table) {
    table["pause_indexing"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        return set_control(app, IndexingControl::pause, "paused", "Indexing paused by user");
    };
    table["resume_indexing"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        return set_control(app, IndexingControl::run, "extracting", "Indexing resumed by user");
    };
    table["stop_indexing"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        return stop_runs(app, true, "Indexing stopped by user (queue cleared)");
    };
    table["cancel_active_indexing"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        return stop_runs(app, false, "Active folder indexing cancelled (queue continues)");
    };
}

}  // namespace app_lib::commands
