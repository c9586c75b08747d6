/*
 * Holds the commands a page can invoke as one constant table and answers questions about it: which
 * row has a given name, whether a window may call it, and how the table reads as JSON. The
 * argument lists come first because a row of kCommands only views its list through a span.
 * find_command searches groups of rows built when first needed, window_may_call rests on
 * find_command, and command_table_json asks window_may_call about each row. The table is constant,
 * so pointers and spans into it stay valid.
 */
#include "app/command_table.h"

#include <array>
#include <vector>

namespace app_lib::app {

namespace {

using K = ArgKind;
using W = CallerWindows;

// A question typed or pasted, and an answer the language model wrote.
constexpr std::size_t kQuestionBytes = 16 * 1024;
// Both bounds replace the 4096 bytes a text gets by default: a question may hold 16384 bytes, an
// answer 65536.
constexpr std::size_t kAnswerBytes = 64 * 1024;

// Argument lists shared by several commands.
constexpr ArgSpec kPath[] = {{"path", K::text}};
constexpr ArgSpec kFileId[] = {{"fileId", K::integer}};
constexpr ArgSpec kEnabled[] = {{"enabled", K::boolean}};

constexpr ArgSpec kAnalyzeQuery[] = {{"query", K::text}};
constexpr ArgSpec kDeleteView[] = {{"id", K::integer}};
// topK is not optional, so decoding refuses a payload without it. The 20 is text for the
// frontend's client; decoding fills in no default.
constexpr ArgSpec kFindSimilar[] = {
    {"fileId", K::integer}, {.key = "topK", .kind = K::unsigned_integer, .client_default = "20"}};
constexpr ArgSpec kDistinctValues[] = {
    {.key = "field", .kind = K::text, .max_bytes = 256, .name = true}};
constexpr ArgSpec kRecentFiles[] = {
    {"limit", K::integer},
    {.key = "offset", .kind = K::integer, .optional = true, .client_default = "0"}};
constexpr ArgSpec kOpenAtPage[] = {{"path", K::text}, {"page", K::integer, true}};
// qaId is one line of at most 128 bytes, while question lacks the name flag and may hold line
// breaks. history falls under its kind's bound of 1 MiB, measured as JSON; pinnedFileIds has no
// size bound.
constexpr ArgSpec kQaQuery[] = {{.key = "qaId", .kind = K::text, .max_bytes = 128, .name = true},
                                {.key = "question", .kind = K::text, .max_bytes = kQuestionBytes},
                                {"history", K::chat_turns, true},
                                {"pinnedFileIds", K::integers, true}};
constexpr ArgSpec kRenameFile[] = {{"fileId", K::integer},
                                   {.key = "newName", .kind = K::text, .max_bytes = 255}};
// filtersJson is a record sent as text, so the text kind's 4096 bytes would apply; it gets the 64
// KiB of a record instead.
constexpr ArgSpec kSaveView[] = {
    {.key = "name", .kind = K::text, .max_bytes = 256, .name = true},
    {.key = "filtersJson", .kind = K::text, .max_bytes = kRecordArgBytes}};
constexpr ArgSpec kSearch[] = {
    {"query", K::text}, {"topK", K::unsigned_integer}, {"filters", K::search_filters}};
constexpr ArgSpec kFollowups[] = {{.key = "question", .kind = K::text, .max_bytes = kQuestionBytes},
                                  {.key = "answer", .kind = K::text, .max_bytes = kAnswerBytes}};
constexpr ArgSpec kTrashFiles[] = {{"paths", K::texts}};

constexpr ArgSpec kAddScheduled[] = {{"path", K::text}, {"scheduledAtMs", K::unsigned_integer}};
constexpr ArgSpec kThreshold[] = {{"threshold", K::real}};
constexpr ArgSpec kReorderQueue[] = {{"newOrder", K::texts}};
// For a list, the bound and the name rule hold for each text: one entry of 65 bytes is refused,
// however many entries there are.
constexpr ArgSpec kDisabledExtensions[] = {
    {.key = "extensions", .kind = K::texts, .max_bytes = 64, .name = true}};
constexpr ArgSpec kFolderWatcher[] = {{"path", K::text}, {"enabled", K::boolean}};
constexpr ArgSpec kGlobalHours[] = {
    {"enabled", K::boolean}, {"startMin", K::integer}, {"endMin", K::integer}};
constexpr ArgSpec kSummarizeFile[] = {{"fileId", K::integer}, {"forceRegenerate", K::boolean}};
// Both hours may be absent or null here, while kGlobalHours requires them. Each is checked by
// itself, so a payload with only startMin passes and the handler meets the half-given case.
constexpr ArgSpec kFolderHours[] = {
    {"path", K::text}, {"startMin", K::integer, true}, {"endMin", K::integer, true}};
constexpr ArgSpec kFolderAiFlags[] = {{"path", K::text},
                                      {"transcribeAudio", K::boolean},
                                      {"analyzeVideo", K::boolean},
                                      {"maxMediaMinutes", K::integer}};
constexpr ArgSpec kFolderPriority[] = {{"path", K::text}, {"priority", K::integer}};
constexpr ArgSpec kSchedule[] = {{"enabled", K::boolean},
                                 {"intervalHours", K::integer},
                                 {.key = "time", .kind = K::text, .max_bytes = 16, .name = true}};

constexpr ArgSpec kLlmLoad[] = {
    {.key = "modelId", .kind = K::text, .optional = true, .max_bytes = 256, .name = true}};
// ModelKey narrows the type in the frontend's client only. Decoding does not read client_type, so
// any text of up to 64 bytes reaches the handler, which has to deal with a key it does not know.
// The same goes for the other lists below that set client_type.
constexpr ArgSpec kModelKey[] = {
    {.key = "modelKey", .kind = K::text, .client_type = "ModelKey", .max_bytes = 64}};
constexpr ArgSpec kMode[] = {
    {.key = "mode", .kind = K::text, .client_type = "AppMode", .max_bytes = 64}};
constexpr ArgSpec kFeature[] = {
    {.key = "feature", .kind = K::text, .client_type = "FeatureKey", .max_bytes = 64},
    {"enabled", K::boolean}};
constexpr ArgSpec kHotkey[] = {{.key = "hotkey", .kind = K::text, .max_bytes = 128}};
constexpr ArgSpec kMonitor[] = {
    {.key = "monitor", .kind = K::text, .max_bytes = 256, .name = true}};
constexpr ArgSpec kProfile[] = {
    {.key = "profile", .kind = K::text, .client_type = "PerformanceProfile", .max_bytes = 64}};
constexpr ArgSpec kCompleted[] = {{"completed", K::boolean}};
constexpr ArgSpec kChannel[] = {
    {.key = "channel", .kind = K::text, .client_type = "UpdateChannel", .max_bytes = 64}};
constexpr ArgSpec kHotkeys[] = {
    {.key = "primary", .kind = K::text, .max_bytes = 128},
    {.key = "secondary", .kind = K::text, .optional = true, .max_bytes = 128}};
// Any JSON value passes the kind check, even an explicit null; a missing key, or more than 64 KiB
// as JSON, is refused.
constexpr ArgSpec kSettings[] = {{"settings", K::settings}};

// A row that names no windows is for the main window only. Names must be unique: of two equal ones
// find_command would return the first, while command_table_json would keep the second. A name may
// have at most kMaxNameLength bytes.
constexpr CommandSpec kCommands[] = {
    // Search, answers and files.
    {"analyze_query", kAnalyzeQuery, "QueryAnalysis", W::main_and_search},
    {"cancel_active_llm_work", {}, "null", W::main_and_search},
    {"clear_search_history", {}, "null", W::main_and_search},
    {"delete_view", kDeleteView, "null", W::main_and_search},
    {"ensure_llm_loaded", {}, "null", W::main_and_search},
    {"find_similar_files", kFindSimilar, "SimilarFile[]", W::main_and_search},
    {"get_distinct_metadata_values", kDistinctValues, "string[]", W::main_and_search},
    {"get_file_chunks", kFileId, "FileChunk[]", W::main_and_search},
    {"get_file_metadata", kFileId, "FileMetadataResult", W::main_and_search},
    {"get_ocr_words", kFileId, "OcrWord[]", W::main_and_search},
    {"get_recent_files", kRecentFiles, "RecentFiles", W::main_and_search},
    {"get_search_history", {}, "SearchHistoryRow[]", W::main_and_search},
    {"list_views", {}, "SavedView[]", W::main_and_search},
    {"open_data_folder", {}, "null", W::main_and_search},
    {"open_file", kPath, "null", W::main_and_search},
    {"open_file_at_page", kOpenAtPage, "null", W::main_and_search},
    {"open_folder", kPath, "null", W::main_and_search},
    {"qa_query", kQaQuery, "null", W::main_and_search},
    {"rename_file", kRenameFile, "string", W::main_and_search},
    {"save_view", kSaveView, "null", W::main_and_search},
    {"search", kSearch, "SearchResult[]", W::main_and_search},
    {"suggest_followups", kFollowups, "string[]", W::main_and_search},
    {"suggest_rename", kFileId, "string[]", W::main_and_search},
    {"trash_files", kTrashFiles, "TrashReport", W::main_and_search},
    // Indexing and maintenance.
    {"add_folder", kPath, "number | null"},
    {"add_folder_scheduled", kAddScheduled, "number | null"},
    {"backfill_ai_metadata", {}, "number"},
    {"cancel_active_indexing", {}, "null"},
    {"clear_all_data", {}, "null"},
    {"clear_index", {}, "null"},
    {"dismiss_pending_migration", {}, "null"},
    {"find_all_duplicates", kThreshold, "DuplicateReport"},
    {"find_duplicates", {}, "unknown"},
    {"get_background_summary_state", {}, "BackgroundSummaryState", W::everywhere},
    {"get_background_task", {}, "TaskProgress | null", W::main_and_search},
    {"get_disabled_extensions", {}, "string[]"},
    {"get_extension_counts", {}, "ExtensionCount[]", W::main_and_search},
    {"get_folder_extension_breakdown", kPath, "FolderExtensionCount[]"},
    {"get_folders", {}, "FolderRow[]", W::main_and_search},
    {"get_global_active_hours", {}, "ActiveHours"},
    {"get_index_queue", {}, "IndexQueueItem[]", W::everywhere},
    {"get_pending_migration", {}, "PendingMigration | null"},
    {"get_schedule", {}, "unknown"},
    {"get_stats", {}, "Stats", W::main_and_search},
    {"get_summary_interrupt_count", {}, "number"},
    {"get_watcher_status", {}, "WatcherStatus"},
    {"index_directory", kPath, "number | null"},
    {"list_unread_files", kPath, "UnreadFiles"},
    {"pause_background_summary", {}, "null", W::main_and_tray},
    {"pause_indexing", {}, "null", W::main_and_tray},
    {"promote_in_index_queue", kPath, "unknown"},
    {"regenerate_all_summaries", {}, "{ cleared: number }"},
    {"reindex_scanned_pdfs", {}, "unknown"},
    {"remove_folder", kPath, "null"},
    {"remove_from_index_queue", kPath, "null"},
    {"reorder_index_queue", kReorderQueue, "null"},
    {"resume_background_summary", {}, "null", W::main_and_tray},
    {"resume_indexing", {}, "null", W::main_and_tray},
    {"retry_unreadable_files", kPath, "number | null"},
    {"scrub_blip_artifacts_command", {}, "unknown"},
    {"set_app_watcher_enabled", kEnabled, "null"},
    {"set_disabled_extensions", kDisabledExtensions, "null"},
    {"set_folder_watcher_enabled", kFolderWatcher, "null"},
    {"set_global_active_hours", kGlobalHours, "null"},
    {"stop_background_summary", {}, "null", W::main_and_tray},
    {"stop_indexing", {}, "null", W::main_and_tray},
    {"summarize_file", kSummarizeFile, "string", W::main_and_search},
    {"update_folder_active_hours", kFolderHours, "null"},
    {"update_folder_ai_flags", kFolderAiFlags, "null"},
    {"update_folder_priority", kFolderPriority, "null"},
    {"update_schedule", kSchedule, "null"},
    // Settings, models and system.
    {"cycle_app_mode", {}, "AppMode"},
    {"dismiss_overlay", {}, "null", W::main_and_search},
    {"get_app_mode", {}, "AppMode", W::everywhere},
    {"get_hardware_info", {}, "HardwareInfo"},
    {"get_mode_toggle_hotkey", {}, "string"},
    {"get_model_info", {}, "ModelInfo"},
    {"get_model_loaded_status", {}, "ModelLoadedStatus", W::main_and_search},
    {"get_model_status", {}, "ModelStatusEntry[]"},
    {"get_overlay_monitor", {}, "string | null"},
    {"get_performance_profile", {}, "PerformanceInfo", W::main_and_search},
    {"get_settings", {}, "AppSettings", W::everywhere},
    {"get_setup_completed", {}, "boolean", W::main_and_search},
    {"get_update_channel", {}, "string"},
    {"hide_tray_popup", {}, "null", W::main_and_tray},
    {"initialize_pipeline", {}, "unknown"},
    {"is_pipeline_ready", {}, "boolean", W::main_and_search},
    {"list_monitors", {}, "Monitor[]"},
    {"llm_load", kLlmLoad, "unknown"},
    {"llm_status", {}, "LlmStatus", W::main_and_search},
    {"llm_unload", {}, "unknown"},
    {"load_custom_model", kPath, "null"},
    {"open_main_window", {}, "null", W::everywhere},
    {"quit_app", {}, "null", W::everywhere},
    {"retry_model_download", kModelKey, "null"},
    {"revert_to_default_model", {}, "null"},
    {"set_app_mode", kMode, "AppMode", W::everywhere},
    {"set_feature_enabled", kFeature, "null"},
    {"set_mode_toggle_hotkey", kHotkey, "null"},
    {"set_overlay_monitor", kMonitor, "null"},
    {"set_performance_profile", kProfile, "null"},
    {"set_setup_completed", kCompleted, "null"},
    {"set_update_channel", kChannel, "null"},
    {"show_search_overlay", {}, "null", W::everywhere},
    {"show_tray_popup", {}, "null"},
    {"toggle_gpu", kEnabled, "null"},
    {"update_hotkeys", kHotkeys, "HotkeyPair"},
    {"update_settings", kSettings, "null"},
};

// These texts are written into the JSON table, so changing one changes that output. The switch has
// no default, which lets a compiler warn when a new ArgKind is left out; the return after it
// serves a value that matches no case.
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

// The longest name, get_folder_extension_breakdown, has exactly 30 bytes. Adding a longer one
// means raising this limit, or building the groups throws.
constexpr std::size_t kMaxNameLength = 30;

// The commands grouped by the length of their names, built once.
const std::array<std::vector<const CommandSpec*>, kMaxNameLength + 1>& by_length() {
    // C++ runs this initialiser once even when several threads arrive together, and later calls
    // only read the result, so no lock is needed.
    static const auto groups = [] {
        std::array<std::vector<const CommandSpec*>, kMaxNameLength + 1> built;
        // at() checks its index, so a name over the limit throws instead of writing past the
        // array. open_file, save_view and get_stats have 9 bytes each and land in group 9.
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
    // Has to come before the lookup: after it, an unknown name from the main window would get
    // false.
    if (window == kMainWindow) return true;
    const CommandSpec* spec = find_command(command);
    if (spec == nullptr) return false;
    // The values are bit sets: 1 for main, 2 for search, 4 for the tray popup. main_and_tray is 5,
    // so 5 & 2 is 0 and the search window is refused, while 5 & 4 is 4 and the tray popup may
    // call. The masks below must follow CallerWindows.
    const auto windows = static_cast<std::uint8_t>(spec->windows);
    if (window == kSearchWindow) return (windows & 2) != 0;
    if (window == kTrayPopupWindow) return (windows & 4) != 0;
    // A label that is none of the three may call nothing, not even a command marked everywhere.
    return false;
}

json::OrderedJson command_table_json() {
    json::OrderedJson table = json::OrderedJson::object();
    for (const CommandSpec& spec : kCommands) {
        json::OrderedJson args = json::OrderedJson::array();
        for (const ArgSpec& arg : spec.args) {
            // Bounds, client types and client defaults stay out of the JSON, as does the command's
            // answer.
            args.push_back(
                {{"key", arg.key}, {"kind", arg_kind_name(arg.kind)}, {"optional", arg.optional}});
        }
        json::OrderedJson windows = json::OrderedJson::array();
        for (const std::string_view window : {kMainWindow, kSearchWindow, kTrayPopupWindow}) {
            // Goes through window_may_call instead of reading the bits, so the JSON cannot
            // disagree with it. pause_indexing, for example, gets an empty args array and the
            // windows main and tray-popup.
            if (window_may_call(window, spec.name)) windows.push_back(window);
        }
        table[std::string(spec.name)] = {{"args", std::move(args)},
                                         {"windows", std::move(windows)}};
    }
    return table;
}

// Picks the group by the name's length and compares bytes only there. An empty name meets group 0,
// which has no rows, and yields nullptr.
const CommandSpec* find_command(std::string_view name) {
    // Must precede the lookup below, since operator[] on the array does not check its index.
    if (name.size() > kMaxNameLength) return nullptr;
    for (const CommandSpec* spec : by_length()[name.size()]) {
        if (spec->name == name) return spec;
    }
    return nullptr;
}

}  // namespace app_lib::app
