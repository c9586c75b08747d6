// The one table of command handlers that the dispatcher serves. Each group of
// commands adds its handlers from its own file; a command of the table in
// app/command_table.cpp that no group registers answers that it is not
// available.
#pragma once

#include "app/dispatcher.h"

namespace app_lib::commands {

app::HandlerTable command_handlers();

// The groups.
void add_app_mode_commands(app::HandlerTable& table);
void add_background_work_commands(app::HandlerTable& table);
void add_folder_commands(app::HandlerTable& table);
void add_folder_settings_commands(app::HandlerTable& table);
void add_index_queue_commands(app::HandlerTable& table);
void add_indexing_control_commands(app::HandlerTable& table);
void add_watcher_commands(app::HandlerTable& table);
void add_folder_removal_commands(app::HandlerTable& table);
void add_index_reset_commands(app::HandlerTable& table);
void add_schedule_commands(app::HandlerTable& table);
void add_index_statistics_commands(app::HandlerTable& table);
void add_duplicate_commands(app::HandlerTable& table);
void add_caption_commands(app::HandlerTable& table);
void add_scanned_pdf_commands(app::HandlerTable& table);
void add_unread_files_commands(app::HandlerTable& table);
void add_summary_commands(app::HandlerTable& table);
void add_profile_commands(app::HandlerTable& table);
void add_settings_commands(app::HandlerTable& table);
void add_hotkey_commands(app::HandlerTable& table);
void add_window_commands(app::HandlerTable& table);
void add_model_commands(app::HandlerTable& table);
void add_llm_commands(app::HandlerTable& table);
void add_search_commands(app::HandlerTable& table);
void add_history_commands(app::HandlerTable& table);
void add_file_detail_commands(app::HandlerTable& table);
void add_similar_files_commands(app::HandlerTable& table);
void add_file_action_commands(app::HandlerTable& table);
void add_assistant_commands(app::HandlerTable& table);
void add_qa_commands(app::HandlerTable& table);

}  // namespace app_lib::commands
