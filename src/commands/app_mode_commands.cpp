// Commands of the app mode: read it, set it by name, cycle it.
#include "app/mode_switch.h"
#include "commands/registry.h"

namespace app_lib::commands {

// Registers the handlers by command name. All three answer with the name of a mode, so a caller
// can treat the replies alike.
void add_app_mode_commands(app::HandlerTable& table) {
    table["get_app_mode"] = [](const app::CommandArgs&, app::AppHandle& app) -> app::CommandResult {
        return json::OrderedJson(tasks::mode_name(app.state().app_mode->load()));
    };
    table["set_app_mode"] = [](const app::CommandArgs& args,
                               app::AppHandle& app) -> app::CommandResult {
        auto mode = app::set_app_mode(app, args.text("mode"));
        if (!mode) return fail(mode.error());
        // Answers with the mode that the switch returned, not with the text passed in. A name it
        // refuses comes back as the command's error.
        return json::OrderedJson(tasks::mode_name(*mode));
    };
    table["cycle_app_mode"] = [](const app::CommandArgs&,
                                 app::AppHandle& app) -> app::CommandResult {
        return json::OrderedJson(tasks::mode_name(app::cycle_app_mode(app)));
    };
}

}  // namespace app_lib::commands
