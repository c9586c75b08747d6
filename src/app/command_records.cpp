/*
 * Describes, in constant tables, the TypeScript types of the records that commands take and
 * answer. Each record has an array of fields; `kTypes` ties the arrays to their names and adds
 * aliases that have no fields, and `client_type_specs` hands out that list for the records module
 * to be written from. Types are plain text copied into the output, so a record named in a field
 * has to match a `name` in `kTypes`; a misspelled one compiles here and shows up when the
 * TypeScript is checked. The tables may name each other in any order, since TypeScript does not
 * need a type declared before its use.
 */
#include "app/command_records.h"

namespace app_lib::app {

namespace {

// An argument record, hence the camelCase keys. No field is marked optional, so a page has to
// supply every key; a filter that is not set is sent as null or, for the list fields, as an empty
// array. `hasGps` and `hasOcr` have three states, spelled as two texts and null.
constexpr FieldSpec kSearchFiltersFields[] = {
    {"mode", "SearchMode"},
    {"scope", "string | null"},
    {"scopes", "string[]"},
    {"fileTypes", "string[]"},
    {"excludePatterns", "string[]"},
    {"dateFrom", "string | null"},
    {"dateTo", "string | null"},
    {"dateField", "'modified' | 'created' | 'indexed'"},
    {"sizeMin", "number | null"},
    {"sizeMax", "number | null"},
    {"camera", "string | null"},
    {"hasGps", "'yes' | 'no' | null"},
    {"artist", "string | null"},
    {"album", "string | null"},
    {"yearFrom", "number | null"},
    {"yearTo", "number | null"},
    {"author", "string | null"},
    {"pageCountMin", "number | null"},
    {"pageCountMax", "number | null"},
    {"hasOcr", "'yes' | 'no' | null"},
};
// Most rows give key and type by position; a row that also sets `doc` or `optional` names its
// members. `source_location` travels as JSON inside a string, so a page has to parse it a second
// time, after checking for null.
constexpr FieldSpec kSearchResultFields[] = {
    {"file_id", "number"},
    {"file_path", "string"},
    {"filename", "string"},
    {"extension", "string"},
    {"chunk_text", "string"},
    {"chunk_index", "number"},
    {"relevance", "string"},
    {"score", "number"},
    {"modified_at", "string"},
    {"size_bytes", "number"},
    {"match_type", "string"},
    {"matching_chunk_count", "number"},
    {.key = "source_location", .type = "string | null", .doc = "JSON text {type, value}, or null."},
    {"matching_locations", "string[]"},
};
// `mode` is plain text here, not `SearchMode`, so a page has to narrow it before TypeScript
// accepts it as the `mode` of `SearchFilters`.
constexpr FieldSpec kSearchHistoryRowFields[] = {
    {"id", "number"},           {"query", "string"},          {"mode", "string"},
    {"result_count", "number"}, {"search_time_ms", "number"}, {"created_at", "string"},
};
// The filters are held as JSON text, so the type says nothing about their shape and a page has to
// parse them before it can search with them.
constexpr FieldSpec kSavedViewFields[] = {
    {"id", "number"},
    {"name", "string"},
    {"filters_json", "string"},
    {"created_at", "string"},
};
// The inner single quotes make each intent a TypeScript literal. An intent that the core newly
// answers has to be added here, or the pages' type checks treat it as impossible.
constexpr FieldSpec kQueryAnalysisFields[] = {
    {"intent", "'visual' | 'code' | 'document' | 'neutral'"},
    {"suggested_extensions", "string[]"},
};
constexpr FieldSpec kSimilarFileFields[] = {
    {"file_id", "number"},     {"filename", "string"},   {"file_path", "string"},
    {"extension", "string"},   {"score", "number"},      {"size_bytes", "number"},
    {"modified_at", "string"}, {"chunk_text", "string"}, {"match_type", "'similar'"},
};
// Uses `id` and `path` where `SearchResult` and `SimilarFile` use `file_id` and `file_path`.
// TypeScript compares records by their keys, so code written for one of them does not accept the
// other.
constexpr FieldSpec kRecentFileFields[] = {
    {"id", "number"},         {"path", "string"},        {"filename", "string"},
    {"extension", "string"},  {"size_bytes", "number"},  {"modified_at", "string"},
    {"indexed_at", "string"}, {"chunk_count", "number"},
};
// `RecentFile[]` is matched to the entry of that name in `kTypes` by its text alone, so renaming
// the entry means changing this row too.
constexpr FieldSpec kRecentFilesFields[] = {
    {"files", "RecentFile[]"},
    {"total", "number"},
};
// `source_location` has the same key and type as in `SearchResult`, so one page function can take
// the value from either record.
constexpr FieldSpec kFileChunkFields[] = {
    {"chunk_index", "number"},
    {"text", "string"},
    {"source_location", "string | null"},
};
// The metadata values are typed `unknown`, so a page has to test each one before using it, and has
// to test `metadata` itself for null first.
constexpr FieldSpec kFileMetadataResultFields[] = {
    {"metadata", "Record<string, unknown> | null"},
    {"indexed_at", "string"},
    {"chunk_count", "number"},
    {"size_bytes", "number"},
    {"modified_at", "string"},
};
constexpr FieldSpec kOcrWordFields[] = {
    {"text", "string"},  {"x", "number"},      {"y", "number"},
    {"width", "number"}, {"height", "number"}, {"page", "number"},
};
constexpr FieldSpec kTrashReportFields[] = {
    {"trashed", "number"},
    {"failed", "number"},
};
// Sent to the core as an argument. `kind_type` in the command client writes `ChatTurn[]` for the
// chat kind, so this record's name is fixed there as well; the same holds for `SearchFilters`.
constexpr FieldSpec kChatTurnFields[] = {
    {"role", "'user' | 'assistant'"},
    {"content", "string"},
};
// `last_scan` and `scheduled_at` share their names with the fields of `db::FolderRow` that the
// schedule pass decides by: a folder without a last scan but with a scheduled start is still
// waiting to be queued.
constexpr FieldSpec kFolderRowFields[] = {
    {"id", "number"},
    {"path", "string"},
    {"enabled", "boolean"},
    {"priority", "number"},
    {"last_scan", "string | null"},
    {"file_count", "number"},
    {"schedule_interval", "string | null"},
    {"transcribe_audio", "boolean"},
    {"analyze_video", "boolean"},
    {"max_media_minutes", "number | null"},
    {"active_hours_start", "number | null"},
    {"active_hours_end", "number | null"},
    {"indexing_in_progress", "boolean"},
    {"watcher_enabled", "boolean"},
    {"scheduled_at", "string | null"},
    {"fully_indexed_at", "string | null"},
};
// Times are numbers with the suffix `_ms` here, while `FolderRow` gives its `scheduled_at` as
// text, so the two cannot be compared without converting one of them.
constexpr FieldSpec kIndexQueueItemFields[] = {
    {"path", "string"},
    {"name", "string"},
    {"status", "'pending' | 'active'"},
    {"queued_at_ms", "number"},
    {"scheduled_at_ms", "number | null"},
};
constexpr FieldSpec kStatsFields[] = {
    {"file_count", "number"},   {"folder_count", "number"},     {"chunk_count", "number"},
    {"vector_count", "number"}, {"index_size_bytes", "number"}, {"last_indexed", "string | null"},
};
constexpr FieldSpec kActiveHoursFields[] = {
    {"enabled", "boolean"},
    {"start_min", "number"},
    {"end_min", "number"},
};
constexpr FieldSpec kWatcherStatusFields[] = {
    {"active", "boolean"},
    {"watched_folders", "number"},
};
constexpr FieldSpec kExtensionCountFields[] = {
    {"extension", "string"},
    {"count", "number"},
    {"total_size_bytes", "number"},
};
// Kept apart from `ExtensionCount` because the keys differ: the number of files is `file_count`
// here and `count` there. Merging the two records would leave one of the answers with a key that
// the pages do not find.
constexpr FieldSpec kFolderExtensionCountFields[] = {
    {"extension", "string"},
    {"file_count", "number"},
    {"total_size_bytes", "number"},
};
constexpr FieldSpec kUnreadableFileFields[] = {
    {"path", "string"},
    {"reason", "string"},
    {"size_bytes", "number"},
    {"modified_at", "string"},
};
constexpr FieldSpec kNameOnlyCountFields[] = {
    {"extension", "string"},
    {"file_count", "number"},
    {"reason", "string"},
};
// The two lists differ in grain: `unreadable` has one entry per file, with its path and reason,
// while `name_only` has counts grouped by extension. Their lengths therefore cannot be added up to
// a number of files.
constexpr FieldSpec kUnreadFilesFields[] = {
    {"unreadable", "UnreadableFile[]"},
    {"name_only", "NameOnlyCount[]"},
};
constexpr FieldSpec kDuplicateFileFields[] = {
    {"path", "string"},       {"filename", "string"},    {"extension", "string"},
    {"size_bytes", "number"}, {"modified_at", "string"},
};
// `similarity_band` is optional, not nullable: it is written as `similarity_band?:`, so the key
// may be missing and a page tests for undefined. Fields typed with `| null` are the opposite case,
// where the key is present and its value may be null.
constexpr FieldSpec kDuplicateGroupFields[] = {
    {"match_type", "'identical' | 'near'"},
    {"similarity", "number"},
    {.key = "similarity_band", .type = "'medium' | 'high' | 'very_high'", .optional = true},
    {"files", "DuplicateFile[]"},
    {"count", "number"},
    {"size_bytes", "number"},
    {"wasted_bytes", "number"},
};
constexpr FieldSpec kDuplicateReportFields[] = {
    {"groups", "DuplicateGroup[]"},
    {"total_groups", "number"},
    {"total_wasted_bytes", "number"},
};
constexpr FieldSpec kPendingMigrationFields[] = {
    {"from", "PerformanceProfile"},
    {"to", "PerformanceProfile"},
    {"missing_captions", "number"},
};
// `key` is one of the `TaskKind` literals, so a new kind of task needs its text added to that
// alias before pages can compare against it.
constexpr FieldSpec kTaskProgressFields[] = {
    {"key", "TaskKind"},          {"done", "number"},          {"total", "number"},
    {"current", "string | null"}, {"started_at_ms", "number"},
};
// Holds two pairs of counts, `done` and `total` and a second pair for the current folder, so a
// page must not mix a number from one pair with a number from the other.
constexpr FieldSpec kBackgroundSummaryStateFields[] = {
    {"enabled", "boolean"},
    {"paused_by_user", "boolean"},
    {"stopped_by_user", "boolean"},
    {"done", "number"},
    {"total", "number"},
    {"current_folder_path", "string | null"},
    {"current_folder_done", "number"},
    {"current_folder_total", "number"},
    {"current", "string | null"},
    {"pause_reason", "string | null"},
};
// `WritableSettings` picks five of these by key, leaving out `model_path` and `pipeline_ready`. A
// key renamed here has to be renamed in that Pick list as well, since TypeScript refuses to pick a
// key that does not exist.
constexpr FieldSpec kAppSettingsFields[] = {
    {"theme", "ThemeChoice"},
    {"hotkey", "string"},
    {"hotkey_secondary", "string"},
    {"launch_at_startup", "boolean"},
    {"watcher_enabled", "boolean"},
    {"model_path", "string | null"},
    {.key = "pipeline_ready", .type = "boolean", .optional = true},
};
// A missing second hotkey may be null here, whereas `hotkey_secondary` in `AppSettings` is typed
// as text without null, so passing a value from this record to the settings needs a conversion.
constexpr FieldSpec kHotkeyPairFields[] = {
    {"primary", "string"},
    {"secondary", "string | null"},
};
constexpr FieldSpec kMonitorFields[] = {
    {"index", "number"},  {"name", "string"},        {"width", "number"},
    {"height", "number"}, {"is_primary", "boolean"},
};
constexpr FieldSpec kHardwareInfoFields[] = {
    {"total_ram_mb", "number"},
    {"available_ram_mb", "number"},
    {"cpu_model", "string"},
    {"cpu_cores", "number"},
    {"gpu_available", "boolean"},
    {"gpu_description", "string | null"},
    {"recommended_profile", "PerformanceProfile"},
};
// A Record over a union of literals requires every key, so `features` is typed as holding an entry
// for each `FeatureKey`, with false for a feature that is off, not a missing key.
constexpr FieldSpec kPerformanceInfoFields[] = {
    {"profile", "PerformanceProfile"},
    {"features", "Record<FeatureKey, boolean>"},
};
constexpr FieldSpec kModelInfoFields[] = {
    {"default_model", "string"},
    {"is_custom", "boolean"},
    {"custom_model_path", "string | null"},
    {"device_type", "'cpu' | 'cuda'"},
    {"gpu_available", "boolean"},
    {"gpu_enabled", "boolean"},
    {"batch_size", "number"},
    {"fallback_reason", "string | null"},
    {"default_dimension", "number"},
    {"ready", "boolean"},
};
constexpr FieldSpec kModelDownloadFields[] = {
    {"model", "string"},
    {"size_mb", "number"},
};
// The docs in these rows are copied above the fields in the generated module, so they address the
// pages' authors. `tiers` is keyed by every `PerformanceProfile`, which means that a profile added
// to that alias also has to appear in this answer.
constexpr FieldSpec kModelStatusEntryFields[] = {
    {"key", "ModelKey"},
    {"label", "string"},
    {"feature", "string"},
    {.key = "model",
     .type = "string",
     .doc = "The published model and its download size for the current profile."},
    {"size_mb", "number"},
    {"applies", "boolean"},
    {"loaded", "boolean"},
    {"on_disk", "boolean"},
    {"lazy", "boolean"},
    {.key = "state",
     .type = "ModelLoadState",
     .doc = "How its loads went: `failed` holds the raw error in `error`, in words in "
            "`reason`; `not_loaded` with a `reason` is a load the core skipped, and why."},
    {"error", "string | null"},
    {"reason", "string | null"},
    {.key = "tiers",
     .type = "Record<PerformanceProfile, ModelDownload | null>",
     .doc = "What each profile downloads of it; null where the profile does not use it."},
};
// The entries of `available_models` are `unknown`, so a page can count them but has to test an
// entry before reading anything from it.
constexpr FieldSpec kLlmStatusFields[] = {
    {"loaded", "boolean"},
    {"loading", "boolean"},
    {"model_id", "string | null"},
    {"available_models", "unknown[]"},
    {"default_model_id", "string | null"},
};

// The order here is the order of the declarations in the module. An entry needs either `fields`,
// which makes it an interface, or `alias`, whose text is placed after the equals sign. Aliases can
// be built from other entries: `ModelLoadedStatus` takes `ModelKey` without 'reranker', which
// leaves embedder, clip, captioner and llm as its required keys, so a model added to `ModelKey`
// becomes required there too.
constexpr ClientTypeSpec kTypes[] = {
    {.name = "AppMode", .alias = "'active' | 'performance' | 'gaming'"},
    {.name = "PerformanceProfile", .alias = "'lite' | 'balanced' | 'max'"},
    {.name = "FeatureKey", .alias = "'rag' | 'summaries' | 'rename' | 'whisper' | 'video'"},
    {.name = "ThemeChoice", .alias = "'system' | 'light' | 'dark'"},
    {.name = "SearchMode", .alias = "'hybrid' | 'semantic' | 'keyword' | 'exact'"},
    {.name = "TaskKind",
     .alias = "'backfill_captions' | 'reindex_scanned_pdfs' | 'scrub_blip_artifacts' | "
              "'find_duplicates' | 'model_reload' | 'regenerate_summaries'"},
    {.name = "ModelKey", .alias = "'embedder' | 'clip' | 'captioner' | 'reranker' | 'llm'"},
    {.name = "UpdateChannel", .alias = "'stable' | 'beta'"},
    {.name = "SearchFilters",
     .doc = "The filters sent with every search; the frontend never sends `noAutoTypeFilter` or "
            "`fileIds`.",
     .fields = kSearchFiltersFields},
    {.name = "SearchResult", .fields = kSearchResultFields},
    {.name = "SearchHistoryRow", .fields = kSearchHistoryRowFields},
    {.name = "SavedView", .fields = kSavedViewFields},
    {.name = "QueryAnalysis", .fields = kQueryAnalysisFields},
    {.name = "SimilarFile", .fields = kSimilarFileFields},
    {.name = "RecentFile", .fields = kRecentFileFields},
    {.name = "RecentFiles", .fields = kRecentFilesFields},
    {.name = "FileChunk", .fields = kFileChunkFields},
    {.name = "FileMetadataResult", .fields = kFileMetadataResultFields},
    {.name = "OcrWord", .fields = kOcrWordFields},
    {.name = "TrashReport", .fields = kTrashReportFields},
    {.name = "ChatTurn", .fields = kChatTurnFields},
    {.name = "FolderRow", .fields = kFolderRowFields},
    {.name = "IndexQueueItem", .fields = kIndexQueueItemFields},
    {.name = "Stats", .fields = kStatsFields},
    {.name = "ActiveHours", .fields = kActiveHoursFields},
    {.name = "WatcherStatus", .fields = kWatcherStatusFields},
    {.name = "ExtensionCount", .fields = kExtensionCountFields},
    {.name = "FolderExtensionCount", .fields = kFolderExtensionCountFields},
    {.name = "UnreadableFile",
     .doc = "A file of a folder that could not be read, as it was when it was tried.",
     .fields = kUnreadableFileFields},
    {.name = "NameOnlyCount",
     .doc = "Files of a folder held by name only: their format is not read.",
     .fields = kNameOnlyCountFields},
    {.name = "UnreadFiles", .fields = kUnreadFilesFields},
    {.name = "DuplicateFile", .fields = kDuplicateFileFields},
    {.name = "DuplicateGroup", .fields = kDuplicateGroupFields},
    {.name = "DuplicateReport", .fields = kDuplicateReportFields},
    {.name = "PendingMigration", .fields = kPendingMigrationFields},
    {.name = "TaskProgress", .fields = kTaskProgressFields},
    {.name = "BackgroundSummaryState", .fields = kBackgroundSummaryStateFields},
    {.name = "AppSettings", .fields = kAppSettingsFields},
    {.name = "WritableSettings",
     .doc = "The settings that `update_settings` stores; the others are read-only facts.",
     .alias = "Pick<AppSettings, 'theme' | 'hotkey' | 'hotkey_secondary' | 'launch_at_startup' | "
              "'watcher_enabled'>"},
    {.name = "HotkeyPair", .fields = kHotkeyPairFields},
    {.name = "Monitor", .fields = kMonitorFields},
    {.name = "HardwareInfo", .fields = kHardwareInfoFields},
    {.name = "PerformanceInfo", .fields = kPerformanceInfoFields},
    {.name = "ModelInfo", .fields = kModelInfoFields},
    {.name = "ModelDownload",
     .doc = "A model as one profile downloads it; sizes in decimal megabytes.",
     .fields = kModelDownloadFields},
    {.name = "ModelStatusEntry",
     .doc = "One entry of the core's model registry and how its loads went.",
     .fields = kModelStatusEntryFields},
    {.name = "ModelLoadState",
     .doc =
         "`not_loaded`: no load has run yet (or it was skipped), or the model was unloaded since.",
     .alias = "'ready' | 'loading' | 'failed' | 'not_loaded'"},
    {.name = "ModelLoadedStatus", .alias = "Record<Exclude<ModelKey, 'reranker'>, boolean>"},
    {.name = "LlmStatus", .fields = kLlmStatusFields},
};

}  // namespace

// The span points at a constant with static storage, so it stays valid for the life of the program
// and callers need not copy the entries.
std::span<const ClientTypeSpec> client_type_specs() {
    return kTypes;
}

}  // namespace app_lib::app
