#include "app/command_table.h"

#include <array>
#include <vector>

namespace app_lib::app {

namespace {

using K = ArgKind;

// Argument lists shared by several commands.
constexpr ArgSpec kPath[] = {{"path", K::text}};
constexpr ArgSpec kFileId[] = {{"fileId", K::integer}};
constexpr ArgSpec kEnabled[] = {{"enabled", K::boolean}};

constexpr ArgSpec kAnalyzeQuery[] = {{"query", K::text}};
constexpr ArgSpec kDeleteView[] = {{"id", K::integer}};
constexpr ArgSpec kFindSimilar[] = {{"fileId", K::integer}, {"topK", K::unsigned_integer}};
constexpr ArgSpec kDistinctValues[] = {{"field", K::text}};
constexpr ArgSpec kRecentFiles[] = {{"limit", K::integer}, {"offset", K::integer, true}};
constexpr ArgSpec kOpenAtPage[] = {{"path", K::text}, {"page", K::integer, true}};
constexpr ArgSpec kQaQuery[] = {{"qaId", K::text},
                                {"question", K::text},
                                {"history", K::chat_turns, true},
                                {"pinnedFileIds", K::integers, true}};
constexpr ArgSpec kRenameFile[] = {{"fileId", K::integer}, {"newName", K::text}};
constexpr ArgSpec kSaveView[] = {{"name", K::text}, {"filtersJson", K::text}};
constexpr ArgSpec kSearch[] = {
    {"query", K::text}, {"topK", K::unsigned_integer}, {"filters", K::search_filters}};
constexpr ArgSpec kFollowups[] = {{"question", K::text}, {"answer", K::text}};
constexpr ArgSpec kTrashFiles[] = {{"paths", K::texts}};

constexpr ArgSpec kAddScheduled[] = {{"path", K::text}, {"scheduledAtMs", K::unsigned_integer}};
constexpr ArgSpec kThreshold[] = {{"threshold", K::real}};
constexpr ArgSpec kReorderQueue[] = {{"newOrder", K::texts}};
constexpr ArgSpec kDisabledExtensions[] = {{"extensions", K::texts}};
constexpr ArgSpec kFolderWatcher[] = {{"path", K::text}, {"enabled", K::boolean}};
constexpr ArgSpec kGlobalHours[] = {
    {"enabled", K::boolean}, {"startMin", K::integer}, {"endMin", K::integer}};
constexpr ArgSpec kSummarizeFile[] = {{"fileId", K::integer}, {"forceRegenerate", K::boolean}};
constexpr ArgSpec kFolderHours[] = {
    {"path", K::text}, {"startMin", K::integer, true}, {"endMin", K::integer, true}};
constexpr ArgSpec kFolderAiFlags[] = {{"path", K::text},
                                      {"transcribeAudio", K::boolean},
                                      {"analyzeVideo", K::boolean},
                                      {"maxMediaMinutes", K::integer}};
constexpr ArgSpec kFolderPriority[] = {{"path", K::text}, {"priority", K::integer}};
constexpr ArgSpec kSchedule[] = {
    {"enabled", K::boolean}, {"intervalHours", K::integer}, {"time", K::text}};

constexpr ArgSpec kLlmLoad[] = {{"modelId", K::text, true}};
constexpr ArgSpec kModelKey[] = {{"modelKey", K::text}};
constexpr ArgSpec kMode[] = {{"mode", K::text}};
constexpr ArgSpec kFeature[] = {{"feature", K::text}, {"enabled", K::boolean}};
constexpr ArgSpec kHotkey[] = {{"hotkey", K::text}};
constexpr ArgSpec kMonitor[] = {{"monitor", K::text}};
constexpr ArgSpec kProfile[] = {{"profile", K::text}};
constexpr ArgSpec kCompleted[] = {{"completed", K::boolean}};
constexpr ArgSpec kChannel[] = {{"channel", K::text}};
constexpr ArgSpec kHotkeys[] = {{"primary", K::text}, {"secondary", K::text, true}};
constexpr ArgSpec kSettings[] = {{"settings", K::settings}};

constexpr CommandSpec kCommands[] = {
    // Search, answers and files.
    {"analyze_query", kAnalyzeQuery},
    {"cancel_active_llm_work", {}},
    {"clear_search_history", {}},
    {"delete_view", kDeleteView},
    {"ensure_llm_loaded", {}},
    {"find_similar_files", kFindSimilar},
    {"get_distinct_metadata_values", kDistinctValues},
    {"get_file_chunks", kFileId},
    {"get_file_metadata", kFileId},
    {"get_ocr_words", kFileId},
    {"get_recent_files", kRecentFiles},
    {"get_search_history", {}},
    {"list_views", {}},
    {"open_data_folder", {}},
    {"open_file", kPath},
    {"open_file_at_page", kOpenAtPage},
    {"open_folder", kPath},
    {"qa_query", kQaQuery},
    {"rename_file", kRenameFile},
    {"save_view", kSaveView},
    {"search", kSearch},
    {"suggest_followups", kFollowups},
    {"suggest_rename", kFileId},
    {"trash_files", kTrashFiles},
    // Indexing and maintenance.
    {"add_folder", kPath},
    {"add_folder_scheduled", kAddScheduled},
    {"backfill_ai_metadata", {}},
    {"cancel_active_indexing", {}},
    {"clear_all_data", {}},
    {"clear_index", {}},
    {"dismiss_pending_migration", {}},
    {"find_all_duplicates", kThreshold},
    {"find_duplicates", {}},
    {"get_background_summary_state", {}},
    {"get_background_task", {}},
    {"get_disabled_extensions", {}},
    {"get_extension_counts", {}},
    {"get_folder_extension_breakdown", kPath},
    {"get_folders", {}},
    {"get_global_active_hours", {}},
    {"get_index_queue", {}},
    {"get_pending_migration", {}},
    {"get_schedule", {}},
    {"get_stats", {}},
    {"get_summary_interrupt_count", {}},
    {"get_watcher_status", {}},
    {"index_directory", kPath},
    {"pause_background_summary", {}},
    {"pause_indexing", {}},
    {"promote_in_index_queue", kPath},
    {"regenerate_all_summaries", {}},
    {"reindex_scanned_pdfs", {}},
    {"remove_folder", kPath},
    {"remove_from_index_queue", kPath},
    {"reorder_index_queue", kReorderQueue},
    {"resume_background_summary", {}},
    {"resume_indexing", {}},
    {"scrub_blip_artifacts_command", {}},
    {"set_app_watcher_enabled", kEnabled},
    {"set_disabled_extensions", kDisabledExtensions},
    {"set_folder_watcher_enabled", kFolderWatcher},
    {"set_global_active_hours", kGlobalHours},
    {"stop_background_summary", {}},
    {"stop_indexing", {}},
    {"summarize_file", kSummarizeFile},
    {"update_folder_active_hours", kFolderHours},
    {"update_folder_ai_flags", kFolderAiFlags},
    {"update_folder_priority", kFolderPriority},
    {"update_schedule", kSchedule},
    // Settings, models and system.
    {"cycle_app_mode", {}},
    {"dismiss_overlay", {}},
    {"get_app_mode", {}},
    {"get_hardware_info", {}},
    {"get_mode_toggle_hotkey", {}},
    {"get_model_info", {}},
    {"get_model_loaded_status", {}},
    {"get_model_status", {}},
    {"get_overlay_monitor", {}},
    {"get_performance_profile", {}},
    {"get_settings", {}},
    {"get_setup_completed", {}},
    {"get_update_channel", {}},
    {"hide_tray_popup", {}},
    {"initialize_pipeline", {}},
    {"is_pipeline_ready", {}},
    {"list_monitors", {}},
    {"llm_load", kLlmLoad},
    {"llm_status", {}},
    {"llm_unload", {}},
    {"load_custom_model", kPath},
    {"open_main_window", {}},
    {"quit_app", {}},
    {"retry_model_download", kModelKey},
    {"revert_to_default_model", {}},
    {"set_app_mode", kMode},
    {"set_feature_enabled", kFeature},
    {"set_mode_toggle_hotkey", kHotkey},
    {"set_overlay_monitor", kMonitor},
    {"set_performance_profile", kProfile},
    {"set_setup_completed", kCompleted},
    {"set_update_channel", kChannel},
    {"show_search_overlay", {}},
    {"show_tray_popup", {}},
    {"toggle_gpu", kEnabled},
    {"update_hotkeys", kHotkeys},
    {"update_settings", kSettings},
};

constexpr std::size_t kMaxNameLength = 30;

// The commands grouped by the length of their names, built once.
const std::array<std::vector<const CommandSpec*>, kMaxNameLength + 1>& by_length() {
    static const auto groups = [] {
        std::array<std::vector<const CommandSpec*>, kMaxNameLength + 1> built;
        for (const CommandSpec& spec : kCommands) built.at(spec.name.size()).push_back(&spec);
        return built;
    }();
    return groups;
}

}  // namespace

std::span<const CommandSpec> command_specs() {
    return kCommands;
}

const CommandSpec* find_command(std::string_view name) {
    if (name.size() > kMaxNameLength) return nullptr;
    for (const CommandSpec* spec : by_length()[name.size()]) {
        if (spec->name == name) return spec;
    }
    return nullptr;
}

}  // namespace app_lib::app
