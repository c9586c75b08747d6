// The records exchanged with the core through its commands, spelled as they
// travel: argument records in camelCase, answers with the core's snake_case
// keys. Event payloads, which no command carries, are in types.ts, which
// re-exports these for the pages.
//
// Written by quillstone-command-table from the core's record table
// (src/app/command_records.cpp). Change the table, not this file, and write it
// again: cmake --build --preset release --target frontend_client

export type AppMode = 'active' | 'performance' | 'gaming';

export type PerformanceProfile = 'lite' | 'balanced' | 'max';

export type FeatureKey = 'rag' | 'summaries' | 'rename' | 'whisper' | 'video';

export type ThemeChoice = 'system' | 'light' | 'dark';

export type SearchMode = 'hybrid' | 'semantic' | 'keyword' | 'exact';

export type TaskKind = 'backfill_captions' | 'reindex_scanned_pdfs' | 'scrub_blip_artifacts' | 'find_duplicates' | 'model_reload' | 'regenerate_summaries';

export type ModelKey = 'embedder' | 'clip' | 'captioner' | 'reranker' | 'llm';

export type UpdateChannel = 'stable' | 'beta';

/** The filters sent with every search; the frontend never sends `noAutoTypeFilter` or `fileIds`. */
export interface SearchFilters {
  mode: SearchMode;
  scope: string | null;
  scopes: string[];
  fileTypes: string[];
  excludePatterns: string[];
  dateFrom: string | null;
  dateTo: string | null;
  dateField: 'modified' | 'created' | 'indexed';
  sizeMin: number | null;
  sizeMax: number | null;
  camera: string | null;
  hasGps: 'yes' | 'no' | null;
  artist: string | null;
  album: string | null;
  yearFrom: number | null;
  yearTo: number | null;
  author: string | null;
  pageCountMin: number | null;
  pageCountMax: number | null;
  hasOcr: 'yes' | 'no' | null;
}

export interface SearchResult {
  file_id: number;
  file_path: string;
  filename: string;
  extension: string;
  chunk_text: string;
  chunk_index: number;
  relevance: string;
  score: number;
  modified_at: string;
  size_bytes: number;
  match_type: string;
  matching_chunk_count: number;
  /** JSON text {type, value}, or null. */
  source_location: string | null;
  matching_locations: string[];
}

export interface SearchHistoryRow {
  id: number;
  query: string;
  mode: string;
  result_count: number;
  search_time_ms: number;
  created_at: string;
}

export interface SavedView {
  id: number;
  name: string;
  filters_json: string;
  created_at: string;
}

export interface QueryAnalysis {
  intent: 'visual' | 'code' | 'document' | 'neutral';
  suggested_extensions: string[];
}

export interface SimilarFile {
  file_id: number;
  filename: string;
  file_path: string;
  extension: string;
  score: number;
  size_bytes: number;
  modified_at: string;
  chunk_text: string;
  match_type: 'similar';
}

export interface RecentFile {
  id: number;
  path: string;
  filename: string;
  extension: string;
  size_bytes: number;
  modified_at: string;
  indexed_at: string;
  chunk_count: number;
}

export interface RecentFiles {
  files: RecentFile[];
  total: number;
}

export interface FileChunk {
  chunk_index: number;
  text: string;
  source_location: string | null;
}

export interface FileMetadataResult {
  metadata: Record<string, unknown> | null;
  indexed_at: string;
  chunk_count: number;
  size_bytes: number;
  modified_at: string;
}

export interface OcrWord {
  text: string;
  x: number;
  y: number;
  width: number;
  height: number;
  page: number;
}

export interface TrashReport {
  trashed: number;
  failed: number;
}

export interface ChatTurn {
  role: 'user' | 'assistant';
  content: string;
}

export interface FolderRow {
  id: number;
  path: string;
  enabled: boolean;
  priority: number;
  last_scan: string | null;
  file_count: number;
  schedule_interval: string | null;
  transcribe_audio: boolean;
  analyze_video: boolean;
  max_media_minutes: number | null;
  active_hours_start: number | null;
  active_hours_end: number | null;
  indexing_in_progress: boolean;
  watcher_enabled: boolean;
  scheduled_at: string | null;
  fully_indexed_at: string | null;
}

export interface IndexQueueItem {
  path: string;
  name: string;
  status: 'pending' | 'active';
  queued_at_ms: number;
  scheduled_at_ms: number | null;
}

export interface Stats {
  file_count: number;
  folder_count: number;
  chunk_count: number;
  vector_count: number;
  index_size_bytes: number;
  last_indexed: string | null;
}

export interface ActiveHours {
  enabled: boolean;
  start_min: number;
  end_min: number;
}

export interface WatcherStatus {
  active: boolean;
  watched_folders: number;
}

export interface ExtensionCount {
  extension: string;
  count: number;
  total_size_bytes: number;
}

export interface FolderExtensionCount {
  extension: string;
  file_count: number;
  total_size_bytes: number;
}

/** A file of a folder that could not be read, as it was when it was tried. */
export interface UnreadableFile {
  path: string;
  reason: string;
  size_bytes: number;
  modified_at: string;
}

/** Files of a folder held by name only: their format is not read. */
export interface NameOnlyCount {
  extension: string;
  file_count: number;
  reason: string;
}

export interface UnreadFiles {
  unreadable: UnreadableFile[];
  name_only: NameOnlyCount[];
}

export interface DuplicateFile {
  path: string;
  filename: string;
  extension: string;
  size_bytes: number;
  modified_at: string;
}

export interface DuplicateGroup {
  match_type: 'identical' | 'near';
  similarity: number;
  similarity_band?: 'medium' | 'high' | 'very_high';
  files: DuplicateFile[];
  count: number;
  size_bytes: number;
  wasted_bytes: number;
}

export interface DuplicateReport {
  groups: DuplicateGroup[];
  total_groups: number;
  total_wasted_bytes: number;
}

export interface PendingMigration {
  from: PerformanceProfile;
  to: PerformanceProfile;
  missing_captions: number;
}

export interface TaskProgress {
  key: TaskKind;
  done: number;
  total: number;
  current: string | null;
  started_at_ms: number;
}

export interface BackgroundSummaryState {
  enabled: boolean;
  paused_by_user: boolean;
  stopped_by_user: boolean;
  done: number;
  total: number;
  current_folder_path: string | null;
  current_folder_done: number;
  current_folder_total: number;
  current: string | null;
  pause_reason: string | null;
}

export interface AppSettings {
  theme: ThemeChoice;
  hotkey: string;
  hotkey_secondary: string;
  launch_at_startup: boolean;
  watcher_enabled: boolean;
  model_path: string | null;
  pipeline_ready?: boolean;
}

/** The settings that `update_settings` stores; the others are read-only facts. */
export type WritableSettings = Pick<AppSettings, 'theme' | 'hotkey' | 'hotkey_secondary' | 'launch_at_startup' | 'watcher_enabled'>;

export interface HotkeyPair {
  primary: string;
  secondary: string | null;
}

export interface Monitor {
  index: number;
  name: string;
  width: number;
  height: number;
  is_primary: boolean;
}

export interface HardwareInfo {
  total_ram_mb: number;
  available_ram_mb: number;
  cpu_model: string;
  cpu_cores: number;
  gpu_available: boolean;
  gpu_description: string | null;
  recommended_profile: PerformanceProfile;
}

export interface PerformanceInfo {
  profile: PerformanceProfile;
  features: Record<FeatureKey, boolean>;
}

export interface ModelInfo {
  default_model: string;
  is_custom: boolean;
  custom_model_path: string | null;
  device_type: 'cpu' | 'cuda';
  gpu_available: boolean;
  gpu_enabled: boolean;
  batch_size: number;
  fallback_reason: string | null;
  default_dimension: number;
  ready: boolean;
}

/** A model as one profile downloads it; sizes in decimal megabytes. */
export interface ModelDownload {
  model: string;
  size_mb: number;
}

/** One entry of the core's model registry and how its loads went. */
export interface ModelStatusEntry {
  key: ModelKey;
  label: string;
  feature: string;
  /** The published model and its download size for the current profile. */
  model: string;
  size_mb: number;
  applies: boolean;
  loaded: boolean;
  on_disk: boolean;
  lazy: boolean;
  /** How its loads went: `failed` holds the raw error in `error`, in words in `reason`; `not_loaded` with a `reason` is a load the core skipped, and why. */
  state: ModelLoadState;
  error: string | null;
  reason: string | null;
  /** What each profile downloads of it; null where the profile does not use it. */
  tiers: Record<PerformanceProfile, ModelDownload | null>;
}

/** `not_loaded`: no load has run yet (or it was skipped), or the model was unloaded since. */
export type ModelLoadState = 'ready' | 'loading' | 'failed' | 'not_loaded';

export type ModelLoadedStatus = Record<Exclude<ModelKey, 'reranker'>, boolean>;

export interface LlmStatus {
  loaded: boolean;
  loading: boolean;
  model_id: string | null;
  available_models: unknown[];
  default_model_id: string | null;
}
