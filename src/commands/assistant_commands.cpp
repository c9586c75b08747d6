// Commands around the language model's smaller jobs and its control.
#include "commands/registry.h"

namespace app_lib::commands {

void add_assistant_commands(app::HandlerTable& table) {
    // Stops the running summary and answer generations; each closes on its own.
    table["cancel_active_llm_work"] = [](const app::CommandArgs&,
                                         app::AppHandle& app) -> app::CommandResult {
        app.state().llm->cancel_background_generation();
        app.state().llm->cancel_interactive_generation();
        return json::OrderedJson(nullptr);
    };
}

}  // namespace app_lib::commands
