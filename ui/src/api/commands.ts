// The command client: one function per core command the pages send, named
// after it in lowerCamelCase, taking its arguments in order and sending them
// under the core's camelCase keys. Wrappers add no keys and catch nothing: a
// refusal rejects with the core's error text ("mode_blocked:gaming", …).

import { invoke, listen } from '../bridge';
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
  IndexingProgress,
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
  WatcherEvent,
  WatcherStatus,
  WritableSettings,
} from './types';

// Search, answers and files.
export const search = (query: string, topK: number, filters: SearchFilters) =>
  invoke<SearchResult[]>('search', { query, topK, filters });
export const getSearchHistory = () => invoke<SearchHistoryRow[]>('get_search_history');
export const clearSearchHistory = () => invoke<null>('clear_search_history');
export const findSimilarFiles = (fileId: number, topK = 20) =>
  invoke<SimilarFile[]>('find_similar_files', { fileId, topK });
export const saveView = (name: string, filtersJson: string) =>
  invoke<null>('save_view', { name, filtersJson });
export const listViews = () => invoke<SavedView[]>('list_views');
export const deleteView = (id: number) => invoke<null>('delete_view', { id });
export const getDistinctMetadataValues = (field: string) =>
  invoke<string[]>('get_distinct_metadata_values', { field });
export const analyzeQuery = (query: string) => invoke<QueryAnalysis>('analyze_query', { query });
export const suggestRename = (fileId: number) => invoke<string[]>('suggest_rename', { fileId });
export const renameFile = (fileId: number, newName: string) =>
  invoke<string>('rename_file', { fileId, newName });
export const openFile = (path: string) => invoke<null>('open_file', { path });
export const openFolder = (path: string) => invoke<null>('open_folder', { path });
export const openFileAtPage = (path: string, page: number | null = null) =>
  invoke<null>('open_file_at_page', { path, page });
export const openDataFolder = () => invoke<null>('open_data_folder');
export const getRecentFiles = (limit: number, offset = 0) =>
  invoke<RecentFiles>('get_recent_files', { limit, offset });
export const getFileChunks = (fileId: number) => invoke<FileChunk[]>('get_file_chunks', { fileId });
export const getFileMetadata = (fileId: number) =>
  invoke<FileMetadataResult>('get_file_metadata', { fileId });
export const getOcrWords = (fileId: number) => invoke<OcrWord[]>('get_ocr_words', { fileId });
export const trashFiles = (paths: string[]) => invoke<TrashReport>('trash_files', { paths });
export const ensureLlmLoaded = () => invoke<null>('ensure_llm_loaded');
export const cancelActiveLlmWork = () => invoke<null>('cancel_active_llm_work');
export const qaQuery = (
  qaId: string,
  question: string,
  history: ChatTurn[],
  pinnedFileIds: number[] | null,
) => invoke<null>('qa_query', { qaId, question, history, pinnedFileIds });
export const suggestFollowups = (question: string, answer: string) =>
  invoke<string[]>('suggest_followups', { question, answer });
export const summarizeFile = (fileId: number, forceRegenerate: boolean) =>
  invoke<string>('summarize_file', { fileId, forceRegenerate });

// Indexing and maintenance.
export const indexDirectory = (path: string) => invoke<number | null>('index_directory', { path });
export const getIndexQueue = () => invoke<IndexQueueItem[]>('get_index_queue');
export const pauseIndexing = () => invoke<null>('pause_indexing');
export const resumeIndexing = () => invoke<null>('resume_indexing');
export const stopIndexing = () => invoke<null>('stop_indexing');
export const cancelActiveIndexing = () => invoke<null>('cancel_active_indexing');
export const removeFromIndexQueue = (path: string) =>
  invoke<null>('remove_from_index_queue', { path });
export const reorderIndexQueue = (newOrder: string[]) =>
  invoke<null>('reorder_index_queue', { newOrder });
export const getStats = () => invoke<Stats>('get_stats');
export const addFolder = (path: string) => invoke<number | null>('add_folder', { path });
export const addFolderScheduled = (path: string, scheduledAtMs: number) =>
  invoke<number | null>('add_folder_scheduled', { path, scheduledAtMs });
export const getGlobalActiveHours = () => invoke<ActiveHours>('get_global_active_hours');
export const setGlobalActiveHours = (enabled: boolean, startMin: number, endMin: number) =>
  invoke<null>('set_global_active_hours', { enabled, startMin, endMin });
export const removeFolder = (path: string) => invoke<null>('remove_folder', { path });
export const getFolders = () => invoke<FolderRow[]>('get_folders');
export const getWatcherStatus = () => invoke<WatcherStatus>('get_watcher_status');
export const setAppWatcherEnabled = (enabled: boolean) =>
  invoke<null>('set_app_watcher_enabled', { enabled });
export const setFolderWatcherEnabled = (path: string, enabled: boolean) =>
  invoke<null>('set_folder_watcher_enabled', { path, enabled });
export const updateFolderPriority = (path: string, priority: number) =>
  invoke<null>('update_folder_priority', { path, priority });
export const getExtensionCounts = () => invoke<ExtensionCount[]>('get_extension_counts');
export const getFolderExtensionBreakdown = (path: string) =>
  invoke<FolderExtensionCount[]>('get_folder_extension_breakdown', { path });
export const listUnreadFiles = (path: string) => invoke<UnreadFiles>('list_unread_files', { path });
export const retryUnreadableFiles = (path: string) =>
  invoke<number | null>('retry_unreadable_files', { path });
export const getDisabledExtensions = () => invoke<string[]>('get_disabled_extensions');
export const setDisabledExtensions = (extensions: string[]) =>
  invoke<null>('set_disabled_extensions', { extensions });
export const findAllDuplicates = (threshold: number) =>
  invoke<DuplicateReport>('find_all_duplicates', { threshold });
export const clearAllData = () => invoke<null>('clear_all_data');
export const regenerateAllSummaries = () => invoke<{ cleared: number }>('regenerate_all_summaries');
export const getSummaryInterruptCount = () => invoke<number>('get_summary_interrupt_count');
export const getPendingMigration = () => invoke<PendingMigration | null>('get_pending_migration');
export const dismissPendingMigration = () => invoke<null>('dismiss_pending_migration');
export const backfillAiMetadata = () => invoke<number>('backfill_ai_metadata');
export const getBackgroundTask = () => invoke<TaskProgress | null>('get_background_task');
export const getBackgroundSummaryState = () =>
  invoke<BackgroundSummaryState>('get_background_summary_state');
export const pauseBackgroundSummary = () => invoke<null>('pause_background_summary');
export const resumeBackgroundSummary = () => invoke<null>('resume_background_summary');
export const stopBackgroundSummary = () => invoke<null>('stop_background_summary');

// Settings, models and system.
export const getSettings = () => invoke<AppSettings>('get_settings');
/** Sends only the given keys; the core stores those and leaves the others alone. */
export const updateSettings = (settings: Partial<WritableSettings>) =>
  invoke<null>('update_settings', { settings });
export const showSearchOverlay = () => invoke<null>('show_search_overlay');
export const dismissOverlay = () => invoke<null>('dismiss_overlay');
export const updateHotkeys = (primary: string, secondary?: string | null) =>
  invoke<HotkeyPair>('update_hotkeys', { primary, secondary: secondary || null });
export const listMonitors = () => invoke<Monitor[]>('list_monitors');
export const getOverlayMonitor = () => invoke<string | null>('get_overlay_monitor');
export const setOverlayMonitor = (monitor: string) =>
  invoke<null>('set_overlay_monitor', { monitor });
export const getHardwareInfo = () => invoke<HardwareInfo>('get_hardware_info');
export const getSetupCompleted = () => invoke<boolean>('get_setup_completed');
export const setSetupCompleted = (completed: boolean) =>
  invoke<null>('set_setup_completed', { completed });
export const getAppMode = () => invoke<AppMode>('get_app_mode');
export const setAppMode = (mode: string) => invoke<AppMode>('set_app_mode', { mode });
export const cycleAppMode = () => invoke<AppMode>('cycle_app_mode');
export const getModeToggleHotkey = () => invoke<string>('get_mode_toggle_hotkey');
export const setModeToggleHotkey = (hotkey: string) =>
  invoke<null>('set_mode_toggle_hotkey', { hotkey });
export const getUpdateChannel = async (): Promise<UpdateChannel> =>
  (await invoke<unknown>('get_update_channel')) === 'beta' ? 'beta' : 'stable';
export const setUpdateChannel = (channel: UpdateChannel) =>
  invoke<null>('set_update_channel', { channel });
export const getPerformanceProfile = () => invoke<PerformanceInfo>('get_performance_profile');
export const setPerformanceProfile = (profile: PerformanceProfile) =>
  invoke<null>('set_performance_profile', { profile });
export const setFeatureEnabled = (feature: FeatureKey, enabled: boolean) =>
  invoke<null>('set_feature_enabled', { feature, enabled });
export const getModelInfo = () => invoke<ModelInfo>('get_model_info');
export const toggleGpu = (enabled: boolean) => invoke<null>('toggle_gpu', { enabled });
export const loadCustomModel = (path: string) => invoke<null>('load_custom_model', { path });
export const revertToDefaultModel = () => invoke<null>('revert_to_default_model');
export const getModelStatus = () => invoke<ModelStatusEntry[]>('get_model_status');
export const retryModelDownload = (modelKey: ModelKey) =>
  invoke<null>('retry_model_download', { modelKey });
export const getModelLoadedStatus = () => invoke<ModelLoadedStatus>('get_model_loaded_status');
export const isPipelineReady = () => invoke<boolean>('is_pipeline_ready');
export const llmStatus = () => invoke<LlmStatus>('llm_status');
export const hideTrayPopup = () => invoke<null>('hide_tray_popup');
export const openMainWindow = () => invoke<null>('open_main_window');
export const quitApp = () => invoke<null>('quit_app');

// Event subscriptions; each resolves to the function that stops it.
export const onIndexingProgress = (callback: (progress: IndexingProgress) => void) =>
  listen<IndexingProgress>('indexing-progress', callback);
export const onWatcherEvent = (callback: (event: WatcherEvent) => void) =>
  listen<WatcherEvent>('watcher-event', callback);
