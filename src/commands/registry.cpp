#include "commands/registry.h"

namespace app_lib::commands {

app::HandlerTable command_handlers() {
    app::HandlerTable table;
    add_app_mode_commands(table);
    add_background_work_commands(table);
    add_profile_commands(table);
    add_settings_commands(table);
    add_hotkey_commands(table);
    add_window_commands(table);
    add_model_commands(table);
    return table;
}

}  // namespace app_lib::commands
