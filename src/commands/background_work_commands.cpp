// Commands of the background work: the maintenance task slot and the
// background summary queue's state, pause, resume and stop.
#include "background_summary/state_ops.h"
#include "commands/registry.h"
#include "lib/log.h"
#include "tasks/task_slot.h"

namespace app_lib::commands {

namespace {

using app::AppHandle;
using app::CommandArgs;
using app::CommandResult;

// Passes an update that changes nothing, so the call serves only to send out the state as the
// caller left it.
void emit_summary_state(AppHandle& app) {
    background_summary::update_and_emit(app, *app.state().summary_state,
                                        [](background_summary::BackgroundSummaryState&) {});
}

CommandResult nothing() {
    return json::OrderedJson(nullptr);
}

}  // namespace

void add_background_work_commands(app::HandlerTable& table) {
    table["get_background_task"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        // Two layers are unwrapped: a failed lookup becomes the command's error, while a
        // successful one that holds no task answers JSON null.
        auto task = tasks::current_background_task(*app.state().background_task);
        if (!task) return fail(task.error());
        return *task ? tasks::to_json(**task) : json::OrderedJson(nullptr);
    };
    table["get_background_summary_state"] = [](const CommandArgs&,
                                               AppHandle& app) -> CommandResult {
        // What lock() returns stays in scope until the JSON is built, so the state is held for the
        // whole conversion.
        auto state = app.state().summary_state->lock();
        return background_summary::to_json(*state);
    };
    table["pause_background_summary"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        background_summary::set_summary_paused_by_user(*app.state().summary_state, true);
        // Comes after the flag is set, so that the state sent out already shows the pause.
        emit_summary_state(app);
        return nothing();
    };
    table["resume_background_summary"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        auto& state = app.state();
        (void)state.db->delete_setting("bg_summary_stopped");
        // Resuming undoes a stop as well as a pause; the state goes out only once both flags are
        // cleared.
        background_summary::set_summary_stopped_by_user(app, *state.summary_state, false);
        background_summary::set_summary_paused_by_user(*state.summary_state, false);
        emit_summary_state(app);
        return nothing();
    };
    table["stop_background_summary"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        auto& state = app.state();
        // The stop is stored before anything else: if the write fails, the command ends here with
        // no generation cancelled and the stopped flag untouched.
        if (auto stored = state.db->set_setting("bg_summary_stopped", "true"); !stored) {
            return fail(stored.error());
        }
        llm::cancel_background_generation(state.llm);
        background_summary::set_summary_stopped_by_user(app, *state.summary_state, true);
        log::info("app_lib::commands", "Background AI summary queue stopped by user");
        return nothing();
    };
}

}  // namespace app_lib::commands
