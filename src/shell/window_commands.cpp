/*
 * Decides by window label whether a page may call a command. The main window may call everything,
 * the search window and the tray popup only what their fixed lists name, and any other label is
 * refused. The check keeps no state, so it can run on any thread.
 */
#include "shell/window_commands.h"

#include <algorithm>
#include <array>

namespace app_lib::shell {
namespace {

// The array size must equal the number of names: a larger one would leave empty entries at the
// end, and an empty command would then be found.
constexpr std::array<std::string_view, 43> kSearchCommands{
    "analyze_query", "cancel_active_llm_work", "clear_search_history", "delete_view",
    "dismiss_overlay", "ensure_llm_loaded", "find_similar_files", "get_app_mode",
    "get_distinct_metadata_values", "get_extension_counts", "get_file_chunks",
    "get_file_metadata", "get_folders", "get_model_loaded_status", "get_ocr_words",
    "get_performance_profile", "get_recent_files", "get_search_history", "get_settings",
    "get_stats", "is_pipeline_ready", "list_views", "llm_status", "open_data_folder", "open_file",
    "open_file_at_page", "open_folder", "open_main_window", "qa_query", "rename_file",
    "save_view", "search", "set_app_mode", "show_search_overlay", "suggest_followups",
    "suggest_rename", "summarize_file", "trash_files", "get_background_task",
    "get_background_summary_state", "get_index_queue", "get_setup_completed", "quit_app"};

constexpr std::array<std::string_view, 15> kTrayPopupCommands{
    "get_app_mode", "get_settings", "hide_tray_popup", "open_main_window",
    "pause_background_summary", "pause_indexing", "quit_app", "resume_background_summary",
    "resume_indexing", "set_app_mode", "show_search_overlay", "stop_background_summary",
    "stop_indexing", "get_background_summary_state", "get_index_queue"};

// Compares whole names with their case, so a prefix or another spelling is not a match.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& commands, std::string_view command) {
    return std::ranges::find(commands, command) != commands.end();
}

}  // namespace

bool window_may_call(std::string_view window, std::string_view command) {
    // No list is consulted here, so even a name that no command has gets true.
    if (window == kMainWindow) return true;
    if (window == kSearchWindow) return listed(kSearchCommands, command);
    if (window == kTrayPopupWindow) return listed(kTrayPopupCommands, command);
    return false;
}

}  // namespace app_lib::shell
