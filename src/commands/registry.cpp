#include "commands/registry.h"

namespace app_lib::commands {

app::HandlerTable command_handlers() {
    app::HandlerTable table;
    add_app_mode_commands(table);
    add_background_work_commands(table);
    add_folder_commands(table);
    add_folder_settings_commands(table);
    add_index_queue_commands(table);
    add_indexing_control_commands(table);
    add_watcher_commands(table);
    add_folder_removal_commands(table);
    add_index_reset_commands(table);
    add_schedule_commands(table);
    add_index_statistics_commands(table);
    add_search_commands(table);
    add_history_commands(table);
    add_file_detail_commands(table);
    add_similar_files_commands(table);
    add_file_action_commands(table);
    add_assistant_commands(table);
    add_qa_commands(table);
    return table;
}

}  // namespace app_lib::commands
