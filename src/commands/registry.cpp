/*
 * Passes one empty table through the `add_*_commands` function of each group and returns it
 * filled. A new group needs its call here as well as its declaration in the header, or its
 * commands stay unregistered. The groups assign by command name, so when two use the same name the
 * later call replaces the earlier handler.
 */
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
    add_duplicate_commands(table);
    add_caption_commands(table);
    add_scanned_pdf_commands(table);
    add_unread_files_commands(table);
    add_summary_commands(table);
    add_profile_commands(table);
    add_settings_commands(table);
    add_hotkey_commands(table);
    add_window_commands(table);
    add_model_commands(table);
    add_llm_commands(table);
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
