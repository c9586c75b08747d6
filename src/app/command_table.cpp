#include "app/command_table.h"

#include <array>
#include <vector>

namespace app_lib::app {

namespace {

using K = ArgKind;
using W = CallerWindows;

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
    {"analyze_query", kAnalyzeQuery, W::main_and_search},
    {"cancel_active_llm_work", {}, W::main_and_search},
    {"clear_search_history", {}, W::main_and_search},
    {"delete_view", kDeleteView, W::main_and_search},
    {"ensure_llm_loaded", {}, W::main_and_search},
    {"find_similar_files", kFindSimilar, W::main_and_search},
    {"get_distinct_metadata_values", kDistinctValues, W::main_and_search},
    {"get_file_chunks", kFileId, W::main_and_search},
    {"get_file_metadata", kFileId, W::main_and_search},
    {"get_ocr_words", kFileId, W::main_and_search},
    {"get_recent_files", kRecentFiles, W::main_and_search},
    {"get_search_history", {}, W::main_and_search},
    {"list_views", {}, W::main_and_search},
    {"open_data_folder", {}, W::main_and_search},
    {"open_file", kPath, W::main_and_search},
    {"open_file_at_page", kOpenAtPage, W::main_and_search},
    {"open_folder", kPath, W::main_and_search},
    {"qa_query", kQaQuery, W::main_and_search},
    {"rename_file", kRenameFile, W::main_and_search},
    {"save_view", kSaveView, W::main_and_search},
    {"search", kSearch, W::main_and_search},
    {"suggest_followups", kFollowups, W::main_and_search},
    {"suggest_rename", kFileId, W::main_and_search},
    {"trash_files", kTrashFiles, W::main_and_search},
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
    {"get_background_summary_state", {}, W::everywhere},
    {"get_background_task", {}, W::main_and_search},
    {"get_disabled_extensions", {}},
    {"get_extension_counts", {}, W::main_and_search},
    {"get_folder_extension_breakdown", kPath},
    {"get_folders", {}, W::main_and_search},
    {"get_global_active_hours", {}},
    {"get_index_queue", {}, W::everywhere},
    {"get_pending_migration", {}},
    {"get_schedule", {}},
    {"get_stats", {}, W::main_and_search},
    {"get_summary_interrupt_count", {}},
    {"get_watcher_status", {}},
    {"index_directory", kPath},
    {"list_unread_files", kPath},
    {"pause_background_summary", {}, W::main_and_tray},
    {"pause_indexing", {}, W::main_and_tray},
    {"promote_in_index_queue", kPath},
    {"regenerate_all_summaries", {}},
    {"reindex_scanned_pdfs", {}},
    {"remove_folder", kPath},
    {"remove_from_index_queue", kPath},
    {"reorder_index_queue", kReorderQueue},
    {"resume_background_summary", {}, W::main_and_tray},
    {"resume_indexing", {}, W::main_and_tray},
    {"retry_unreadable_files", kPath},
    {"scrub_blip_artifacts_command", {}},
    {"set_app_watcher_enabled", kEnabled},
    {"set_disabled_extensions", kDisabledExtensions},
    {"set_folder_watcher_enabled", kFolderWatcher},
    {"set_global_active_hours", kGlobalHours},
    {"stop_background_summary", {}, W::main_and_tray},
    {"stop_indexing", {}, W::main_and_tray},
    {"summarize_file", kSummarizeFile, W::main_and_search},
    {"update_folder_active_hours", kFolderHours},
    {"update_folder_ai_flags", kFolderAiFlags},
    {"update_folder_priority", kFolderPriority},
    {"update_schedule", kSchedule},
    // Settings, models and system.
    {"cycle_app_mode", {}},
    {"dismiss_overlay", {}, W::main_and_search},
    {"get_app_mode", {}, W::everywhere},
    {"get_hardware_info", {}},
    {"get_mode_toggle_hotkey", {}},
    {"get_model_info", {}},
    {"get_model_loaded_status", {}, W::main_and_search},
    {"get_model_status", {}},
    {"get_overlay_monitor", {}},
    {"get_performance_profile", {}, W::main_and_search},
    {"get_settings", {}, W::everywhere},
    {"get_setup_completed", {}, W::main_and_search},
    {"get_update_channel", {}},
    {"hide_tray_popup", {}, W::main_and_tray},
    {"initialize_pipeline", {}},
    {"is_pipeline_ready", {}, W::main_and_search},
    {"list_monitors", {}},
    {"llm_load", kLlmLoad},
    {"llm_status", {}, W::main_and_search},
    {"llm_unload", {}},
    {"load_custom_model", kPath},
    {"open_main_window", {}, W::everywhere},
    {"quit_app", {}, W::everywhere},
    {"retry_model_download", kModelKey},
    {"revert_to_default_model", {}},
    {"set_app_mode", kMode, W::everywhere},
    {"set_feature_enabled", kFeature},
    {"set_mode_toggle_hotkey", kHotkey},
    {"set_overlay_monitor", kMonitor},
    {"set_performance_profile", kProfile},
    {"set_setup_completed", kCompleted},
    {"set_update_channel", kChannel},
    {"show_search_overlay", {}, W::everywhere},
    {"show_tray_popup", {}},
    {"toggle_gpu", kEnabled},
    {"update_hotkeys", kHotkeys},
    {"update_settings", kSettings},
};

std::string_view arg_kind_name(ArgKind kind) {
    switch (kind) {
        case K::text:
            return "text";
        case K::integer:
            return "integer";
        case K::unsigned_integer:
            return "unsigned_integer";
        case K::real:
            return "real";
        case K::boolean:
            return "boolean";
        case K::texts:
            return "texts";
        case K::integers:
            return "integers";
        case K::search_filters:
            return "search_filters";
        case K::chat_turns:
            return "chat_turns";
        case K::settings:
            return "settings";
    }
    return "settings";
}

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

bool window_may_call(std::string_view window, std::string_view command) {
    if (window == kMainWindow) return true;
    const CommandSpec* spec = find_command(command);
    if (spec == nullptr) return false;
    const auto windows = static_cast<std::uint8_t>(spec->windows);
    if (window == kSearchWindow) return (windows & 2) != 0;
    if (window == kTrayPopupWindow) return (windows & 4) != 0;
    return false;
}

json::OrderedJson command_table_json() {
    json::OrderedJson table = json::OrderedJson::object();
    for (const CommandSpec& spec : kCommands) {
        json::OrderedJson args = json::OrderedJson::array();
        for (const ArgSpec& arg : spec.args) {
            args.push_back(
                {{"key", arg.key}, {"kind", arg_kind_name(arg.kind)}, {"optional", arg.optional}});
        }
        json::OrderedJson windows = json::OrderedJson::array();
        for (const std::string_view window : {kMainWindow, kSearchWindow, kTrayPopupWindow}) {
            if (window_may_call(window, spec.name)) windows.push_back(window);
        }
        table[std::string(spec.name)] = {{"args", std::move(args)},
                                         {"windows", std::move(windows)}};
    }
    return table;
}

const CommandSpec* find_command(std::string_view name) {
    if (name.size() > kMaxNameLength) return nullptr;
    for (const CommandSpec* spec : by_length()[name.size()]) {
        if (spec->name == name) return spec;
    }
    return nullptr;
}

}  // namespace app_lib::app
