// The command client: one function per core command, named after it in
// lowerCamelCase, taking its arguments in order and sending them under the
// core's camelCase keys. Wrappers add no keys and catch nothing: a refusal
// rejects with the core's error text ("mode_blocked:gaming", …). An argument
// left out is sent as null, an empty optional text too.
//
// Written by quillstone-command-table from the core's command table
// (src/app/command_table.cpp). Change the table, not this file, and write it
// again: cmake --build --preset release --target frontend_client

import { invoke } from '../bridge';
import type {
  ActiveHours,
  AppMode,
  AppSettings,
  BackgroundSummaryState,
  ChatTurn,
  DuplicateReport,
  ExtensionCount,
  FeatureKey,
  FileChunk,
  FileMetadataResult,
  FolderExtensionCount,
  FolderRow,
  HardwareInfo,
  HotkeyPair,
  IndexQueueItem,
  LlmStatus,
  ModelInfo,
  ModelKey,
  ModelLoadedStatus,
  ModelStatusEntry,
  Monitor,
  OcrWord,
  PendingMigration,
  PerformanceInfo,
  PerformanceProfile,
  QueryAnalysis,
  RecentFiles,
  SavedView,
  SearchFilters,
  SearchHistoryRow,
  SearchResult,
  SimilarFile,
  Stats,
  TaskProgress,
  TrashReport,
  UnreadFiles,
  UpdateChannel,
  WatcherStatus,
  WritableSettings,
} from './records';

/** The argument record of each command, under the keys that the core decodes. */
export interface CommandArgs {
  analyze_query: { query: string };
  cancel_active_llm_work: Record<string, never>;
  clear_search_history: Record<string, never>;
  delete_view: { id: number };
  ensure_llm_loaded: Record<string, never>;
  find_similar_files: { fileId: number; topK: number };
  get_distinct_metadata_values: { field: string };
  get_file_chunks: { fileId: number };
  get_file_metadata: { fileId: number };
  get_ocr_words: { fileId: number };
  get_recent_files: { limit: number; offset: number | null };
  get_search_history: Record<string, never>;
  list_views: Record<string, never>;
  open_data_folder: Record<string, never>;
  open_file: { path: string };
  open_file_at_page: { path: string; page: number | null };
  open_folder: { path: string };
  qa_query: { qaId: string; question: string; history: ChatTurn[] | null; pinnedFileIds: number[] | null };
  rename_file: { fileId: number; newName: string };
  save_view: { name: string; filtersJson: string };
  search: { query: string; topK: number; filters: SearchFilters };
  suggest_followups: { question: string; answer: string };
  suggest_rename: { fileId: number };
  trash_files: { paths: string[] };
  add_folder: { path: string };
  add_folder_scheduled: { path: string; scheduledAtMs: number };
  backfill_ai_metadata: Record<string, never>;
  cancel_active_indexing: Record<string, never>;
  clear_all_data: Record<string, never>;
  clear_index: Record<string, never>;
  dismiss_pending_migration: Record<string, never>;
  find_all_duplicates: { threshold: number };
  find_duplicates: Record<string, never>;
  get_background_summary_state: Record<string, never>;
  get_background_task: Record<string, never>;
  get_disabled_extensions: Record<string, never>;
  get_extension_counts: Record<string, never>;
  get_folder_extension_breakdown: { path: string };
  get_folders: Record<string, never>;
  get_global_active_hours: Record<string, never>;
  get_index_queue: Record<string, never>;
  get_pending_migration: Record<string, never>;
  get_schedule: Record<string, never>;
  get_stats: Record<string, never>;
  get_summary_interrupt_count: Record<string, never>;
  get_watcher_status: Record<string, never>;
  index_directory: { path: string };
  list_unread_files: { path: string };
  pause_background_summary: Record<string, never>;
  pause_indexing: Record<string, never>;
  promote_in_index_queue: { path: string };
  regenerate_all_summaries: Record<string, never>;
  reindex_scanned_pdfs: Record<string, never>;
  remove_folder: { path: string };
  remove_from_index_queue: { path: string };
  reorder_index_queue: { newOrder: string[] };
  resume_background_summary: Record<string, never>;
  resume_indexing: Record<string, never>;
  retry_unreadable_files: { path: string };
  scrub_blip_artifacts_command: Record<string, never>;
  set_app_watcher_enabled: { enabled: boolean };
  set_disabled_extensions: { extensions: string[] };
  set_folder_watcher_enabled: { path: string; enabled: boolean };
  set_global_active_hours: { enabled: boolean; startMin: number; endMin: number };
  stop_background_summary: Record<string, never>;
  stop_indexing: Record<string, never>;
  summarize_file: { fileId: number; forceRegenerate: boolean };
  update_folder_active_hours: { path: string; startMin: number | null; endMin: number | null };
  update_folder_ai_flags: { path: string; transcribeAudio: boolean; analyzeVideo: boolean; maxMediaMinutes: number };
  update_folder_priority: { path: string; priority: number };
  update_schedule: { enabled: boolean; intervalHours: number; time: string };
  cycle_app_mode: Record<string, never>;
  dismiss_overlay: Record<string, never>;
  get_app_mode: Record<string, never>;
  get_hardware_info: Record<string, never>;
  get_mode_toggle_hotkey: Record<string, never>;
  get_model_info: Record<string, never>;
  get_model_loaded_status: Record<string, never>;
  get_model_status: Record<string, never>;
  get_overlay_monitor: Record<string, never>;
  get_performance_profile: Record<string, never>;
  get_settings: Record<string, never>;
  get_setup_completed: Record<string, never>;
  get_update_channel: Record<string, never>;
  hide_tray_popup: Record<string, never>;
  initialize_pipeline: Record<string, never>;
  is_pipeline_ready: Record<string, never>;
  list_monitors: Record<string, never>;
  llm_load: { modelId: string | null };
  llm_status: Record<string, never>;
  llm_unload: Record<string, never>;
  load_custom_model: { path: string };
  open_main_window: Record<string, never>;
  quit_app: Record<string, never>;
  retry_model_download: { modelKey: ModelKey };
  revert_to_default_model: Record<string, never>;
  set_app_mode: { mode: AppMode };
  set_feature_enabled: { feature: FeatureKey; enabled: boolean };
  set_mode_toggle_hotkey: { hotkey: string };
  set_overlay_monitor: { monitor: string };
  set_performance_profile: { profile: PerformanceProfile };
  set_setup_completed: { completed: boolean };
  set_update_channel: { channel: UpdateChannel };
  show_search_overlay: Record<string, never>;
  show_tray_popup: Record<string, never>;
  toggle_gpu: { enabled: boolean };
  update_hotkeys: { primary: string; secondary: string | null };
  update_settings: { settings: Partial<WritableSettings> };
}

/** What each command answers. */
export interface CommandAnswers {
  analyze_query: QueryAnalysis;
  cancel_active_llm_work: null;
  clear_search_history: null;
  delete_view: null;
  ensure_llm_loaded: null;
  find_similar_files: SimilarFile[];
  get_distinct_metadata_values: string[];
  get_file_chunks: FileChunk[];
  get_file_metadata: FileMetadataResult;
  get_ocr_words: OcrWord[];
  get_recent_files: RecentFiles;
  get_search_history: SearchHistoryRow[];
  list_views: SavedView[];
  open_data_folder: null;
  open_file: null;
  open_file_at_page: null;
  open_folder: null;
  qa_query: null;
  rename_file: string;
  save_view: null;
  search: SearchResult[];
  suggest_followups: string[];
  suggest_rename: string[];
  trash_files: TrashReport;
  add_folder: number | null;
  add_folder_scheduled: number | null;
  backfill_ai_metadata: number;
  cancel_active_indexing: null;
  clear_all_data: null;
  clear_index: null;
  dismiss_pending_migration: null;
  find_all_duplicates: DuplicateReport;
  find_duplicates: unknown;
  get_background_summary_state: BackgroundSummaryState;
  get_background_task: TaskProgress | null;
  get_disabled_extensions: string[];
  get_extension_counts: ExtensionCount[];
  get_folder_extension_breakdown: FolderExtensionCount[];
  get_folders: FolderRow[];
  get_global_active_hours: ActiveHours;
  get_index_queue: IndexQueueItem[];
  get_pending_migration: PendingMigration | null;
  get_schedule: unknown;
  get_stats: Stats;
  get_summary_interrupt_count: number;
  get_watcher_status: WatcherStatus;
  index_directory: number | null;
  list_unread_files: UnreadFiles;
  pause_background_summary: null;
  pause_indexing: null;
  promote_in_index_queue: unknown;
  regenerate_all_summaries: { cleared: number };
  reindex_scanned_pdfs: unknown;
  remove_folder: null;
  remove_from_index_queue: null;
  reorder_index_queue: null;
  resume_background_summary: null;
  resume_indexing: null;
  retry_unreadable_files: number | null;
  scrub_blip_artifacts_command: unknown;
  set_app_watcher_enabled: null;
  set_disabled_extensions: null;
  set_folder_watcher_enabled: null;
  set_global_active_hours: null;
  stop_background_summary: null;
  stop_indexing: null;
  summarize_file: string;
  update_folder_active_hours: null;
  update_folder_ai_flags: null;
  update_folder_priority: null;
  update_schedule: null;
  cycle_app_mode: AppMode;
  dismiss_overlay: null;
  get_app_mode: AppMode;
  get_hardware_info: HardwareInfo;
  get_mode_toggle_hotkey: string;
  get_model_info: ModelInfo;
  get_model_loaded_status: ModelLoadedStatus;
  get_model_status: ModelStatusEntry[];
  get_overlay_monitor: string | null;
  get_performance_profile: PerformanceInfo;
  get_settings: AppSettings;
  get_setup_completed: boolean;
  get_update_channel: string;
  hide_tray_popup: null;
  initialize_pipeline: unknown;
  is_pipeline_ready: boolean;
  list_monitors: Monitor[];
  llm_load: unknown;
  llm_status: LlmStatus;
  llm_unload: unknown;
  load_custom_model: null;
  open_main_window: null;
  quit_app: null;
  retry_model_download: null;
  revert_to_default_model: null;
  set_app_mode: AppMode;
  set_feature_enabled: null;
  set_mode_toggle_hotkey: null;
  set_overlay_monitor: null;
  set_performance_profile: null;
  set_setup_completed: null;
  set_update_channel: null;
  show_search_overlay: null;
  show_tray_popup: null;
  toggle_gpu: null;
  update_hotkeys: HotkeyPair;
  update_settings: null;
}

export type CommandName = keyof CommandArgs;

const call = <Name extends CommandName>(name: Name, args: CommandArgs[Name]) =>
  invoke<CommandAnswers[Name]>(name, args);

export const analyzeQuery = (query: string) =>
  call('analyze_query', { query });
export const cancelActiveLlmWork = () =>
  call('cancel_active_llm_work', {});
export const clearSearchHistory = () =>
  call('clear_search_history', {});
export const deleteView = (id: number) =>
  call('delete_view', { id });
export const ensureLlmLoaded = () =>
  call('ensure_llm_loaded', {});
export const findSimilarFiles = (fileId: number, topK: number = 20) =>
  call('find_similar_files', { fileId, topK });
export const getDistinctMetadataValues = (field: string) =>
  call('get_distinct_metadata_values', { field });
export const getFileChunks = (fileId: number) =>
  call('get_file_chunks', { fileId });
export const getFileMetadata = (fileId: number) =>
  call('get_file_metadata', { fileId });
export const getOcrWords = (fileId: number) =>
  call('get_ocr_words', { fileId });
export const getRecentFiles = (limit: number, offset: number = 0) =>
  call('get_recent_files', { limit, offset });
export const getSearchHistory = () =>
  call('get_search_history', {});
export const listViews = () =>
  call('list_views', {});
export const openDataFolder = () =>
  call('open_data_folder', {});
export const openFile = (path: string) =>
  call('open_file', { path });
export const openFileAtPage = (path: string, page?: number | null) =>
  call('open_file_at_page', { path, page: page ?? null });
export const openFolder = (path: string) =>
  call('open_folder', { path });
export const qaQuery = (qaId: string, question: string, history?: ChatTurn[] | null, pinnedFileIds?: number[] | null) =>
  call('qa_query', { qaId, question, history: history ?? null, pinnedFileIds: pinnedFileIds ?? null });
export const renameFile = (fileId: number, newName: string) =>
  call('rename_file', { fileId, newName });
export const saveView = (name: string, filtersJson: string) =>
  call('save_view', { name, filtersJson });
export const search = (query: string, topK: number, filters: SearchFilters) =>
  call('search', { query, topK, filters });
export const suggestFollowups = (question: string, answer: string) =>
  call('suggest_followups', { question, answer });
export const suggestRename = (fileId: number) =>
  call('suggest_rename', { fileId });
export const trashFiles = (paths: string[]) =>
  call('trash_files', { paths });
export const addFolder = (path: string) =>
  call('add_folder', { path });
export const addFolderScheduled = (path: string, scheduledAtMs: number) =>
  call('add_folder_scheduled', { path, scheduledAtMs });
export const backfillAiMetadata = () =>
  call('backfill_ai_metadata', {});
export const cancelActiveIndexing = () =>
  call('cancel_active_indexing', {});
export const clearAllData = () =>
  call('clear_all_data', {});
export const clearIndex = () =>
  call('clear_index', {});
export const dismissPendingMigration = () =>
  call('dismiss_pending_migration', {});
export const findAllDuplicates = (threshold: number) =>
  call('find_all_duplicates', { threshold });
export const findDuplicates = () =>
  call('find_duplicates', {});
export const getBackgroundSummaryState = () =>
  call('get_background_summary_state', {});
export const getBackgroundTask = () =>
  call('get_background_task', {});
export const getDisabledExtensions = () =>
  call('get_disabled_extensions', {});
export const getExtensionCounts = () =>
  call('get_extension_counts', {});
export const getFolderExtensionBreakdown = (path: string) =>
  call('get_folder_extension_breakdown', { path });
export const getFolders = () =>
  call('get_folders', {});
export const getGlobalActiveHours = () =>
  call('get_global_active_hours', {});
export const getIndexQueue = () =>
  call('get_index_queue', {});
export const getPendingMigration = () =>
  call('get_pending_migration', {});
export const getSchedule = () =>
  call('get_schedule', {});
export const getStats = () =>
  call('get_stats', {});
export const getSummaryInterruptCount = () =>
  call('get_summary_interrupt_count', {});
export const getWatcherStatus = () =>
  call('get_watcher_status', {});
export const indexDirectory = (path: string) =>
  call('index_directory', { path });
export const listUnreadFiles = (path: string) =>
  call('list_unread_files', { path });
export const pauseBackgroundSummary = () =>
  call('pause_background_summary', {});
export const pauseIndexing = () =>
  call('pause_indexing', {});
export const promoteInIndexQueue = (path: string) =>
  call('promote_in_index_queue', { path });
export const regenerateAllSummaries = () =>
  call('regenerate_all_summaries', {});
export const reindexScannedPdfs = () =>
  call('reindex_scanned_pdfs', {});
export const removeFolder = (path: string) =>
  call('remove_folder', { path });
export const removeFromIndexQueue = (path: string) =>
  call('remove_from_index_queue', { path });
export const reorderIndexQueue = (newOrder: string[]) =>
  call('reorder_index_queue', { newOrder });
export const resumeBackgroundSummary = () =>
  call('resume_background_summary', {});
export const resumeIndexing = () =>
  call('resume_indexing', {});
export const retryUnreadableFiles = (path: string) =>
  call('retry_unreadable_files', { path });
export const scrubBlipArtifactsCommand = () =>
  call('scrub_blip_artifacts_command', {});
export const setAppWatcherEnabled = (enabled: boolean) =>
  call('set_app_watcher_enabled', { enabled });
export const setDisabledExtensions = (extensions: string[]) =>
  call('set_disabled_extensions', { extensions });
export const setFolderWatcherEnabled = (path: string, enabled: boolean) =>
  call('set_folder_watcher_enabled', { path, enabled });
export const setGlobalActiveHours = (enabled: boolean, startMin: number, endMin: number) =>
  call('set_global_active_hours', { enabled, startMin, endMin });
export const stopBackgroundSummary = () =>
  call('stop_background_summary', {});
export const stopIndexing = () =>
  call('stop_indexing', {});
export const summarizeFile = (fileId: number, forceRegenerate: boolean) =>
  call('summarize_file', { fileId, forceRegenerate });
export const updateFolderActiveHours = (path: string, startMin?: number | null, endMin?: number | null) =>
  call('update_folder_active_hours', { path, startMin: startMin ?? null, endMin: endMin ?? null });
export const updateFolderAiFlags = (path: string, transcribeAudio: boolean, analyzeVideo: boolean, maxMediaMinutes: number) =>
  call('update_folder_ai_flags', { path, transcribeAudio, analyzeVideo, maxMediaMinutes });
export const updateFolderPriority = (path: string, priority: number) =>
  call('update_folder_priority', { path, priority });
export const updateSchedule = (enabled: boolean, intervalHours: number, time: string) =>
  call('update_schedule', { enabled, intervalHours, time });
export const cycleAppMode = () =>
  call('cycle_app_mode', {});
export const dismissOverlay = () =>
  call('dismiss_overlay', {});
export const getAppMode = () =>
  call('get_app_mode', {});
export const getHardwareInfo = () =>
  call('get_hardware_info', {});
export const getModeToggleHotkey = () =>
  call('get_mode_toggle_hotkey', {});
export const getModelInfo = () =>
  call('get_model_info', {});
export const getModelLoadedStatus = () =>
  call('get_model_loaded_status', {});
export const getModelStatus = () =>
  call('get_model_status', {});
export const getOverlayMonitor = () =>
  call('get_overlay_monitor', {});
export const getPerformanceProfile = () =>
  call('get_performance_profile', {});
export const getSettings = () =>
  call('get_settings', {});
export const getSetupCompleted = () =>
  call('get_setup_completed', {});
export const getUpdateChannel = () =>
  call('get_update_channel', {});
export const hideTrayPopup = () =>
  call('hide_tray_popup', {});
export const initializePipeline = () =>
  call('initialize_pipeline', {});
export const isPipelineReady = () =>
  call('is_pipeline_ready', {});
export const listMonitors = () =>
  call('list_monitors', {});
export const llmLoad = (modelId?: string | null) =>
  call('llm_load', { modelId: modelId || null });
export const llmStatus = () =>
  call('llm_status', {});
export const llmUnload = () =>
  call('llm_unload', {});
export const loadCustomModel = (path: string) =>
  call('load_custom_model', { path });
export const openMainWindow = () =>
  call('open_main_window', {});
export const quitApp = () =>
  call('quit_app', {});
export const retryModelDownload = (modelKey: ModelKey) =>
  call('retry_model_download', { modelKey });
export const revertToDefaultModel = () =>
  call('revert_to_default_model', {});
export const setAppMode = (mode: AppMode) =>
  call('set_app_mode', { mode });
export const setFeatureEnabled = (feature: FeatureKey, enabled: boolean) =>
  call('set_feature_enabled', { feature, enabled });
export const setModeToggleHotkey = (hotkey: string) =>
  call('set_mode_toggle_hotkey', { hotkey });
export const setOverlayMonitor = (monitor: string) =>
  call('set_overlay_monitor', { monitor });
export const setPerformanceProfile = (profile: PerformanceProfile) =>
  call('set_performance_profile', { profile });
export const setSetupCompleted = (completed: boolean) =>
  call('set_setup_completed', { completed });
export const setUpdateChannel = (channel: UpdateChannel) =>
  call('set_update_channel', { channel });
export const showSearchOverlay = () =>
  call('show_search_overlay', {});
export const showTrayPopup = () =>
  call('show_tray_popup', {});
export const toggleGpu = (enabled: boolean) =>
  call('toggle_gpu', { enabled });
export const updateHotkeys = (primary: string, secondary?: string | null) =>
  call('update_hotkeys', { primary, secondary: secondary || null });
export const updateSettings = (settings: Partial<WritableSettings>) =>
  call('update_settings', { settings });
