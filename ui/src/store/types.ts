// The shape of `AppStore`: the fields each page reads through selectors and
// the actions that change them. The slices under this folder implement it.

import type { StoreApi } from 'zustand/vanilla';
import type {
  AppMode,
  AppSettings,
  BackgroundSummaryState,
  FeatureKey,
  FolderRow,
  HardwareInfo,
  IndexingProgress,
  IndexQueueItem,
  ModelStatus,
  PerformanceInfo,
  PerformanceProfile,
  QaCitation,
  QueryAnalysis,
  SavedView,
  SearchFilters,
  SearchHistoryRow,
  SearchResult,
  Stats,
  TaskProgress,
  ThemeChoice,
  WritableSettings,
} from '../api/types';

export type ActiveView = 'home' | 'index' | 'duplicates' | 'settings';
export type ToastKind = 'info' | 'success' | 'warning' | 'error';

export interface Toast {
  id: string;
  kind?: ToastKind;
  message: string;
  /** Milliseconds; 4000 when absent, never closed when 0 or less. */
  duration?: number;
}

export interface PinnedDoc {
  fileId: number;
  filename: string;
  extension: string;
}

export type AnswerStatus = 'loading' | 'streaming' | 'done' | 'empty' | 'error' | 'cancelled';

export interface ChatMessage {
  id: string;
  role: 'user' | 'assistant';
  content: string;
  qaId?: string;
  citations?: QaCitation[];
  status?: AnswerStatus;
  errorMsg?: string;
  followups?: string[];
}

export interface ChatTab {
  id: string;
  title: string;
  messages: ChatMessage[];
  pinnedDocs: PinnedDoc[];
  isStreaming: boolean;
  activeQaId: string | null;
  createdAt: number;
}

export type OnboardingMode = 'first-run' | 'revisit';

export interface OnboardingDraft {
  folders: string[];
  tier: PerformanceProfile | null;
  theme: ThemeChoice | null;
}

export interface RecentlyUpdatedFiles {
  count: number;
  /** Milliseconds since the epoch; 0 = never. */
  lastBumpAt: number;
}

export interface SearchSlice {
  query: string;
  results: SearchResult[];
  isSearching: boolean;
  isRefining: boolean;
  resultsForQuery: string | null;
  filters: SearchFilters;
  searchHistory: SearchHistoryRow[];
  savedViews: SavedView[];
  queryAnalysis: QueryAnalysis | null;
  advancedFiltersOpen: boolean;
  setQuery(query: string): void;
  clearSearch(): void;
  performSearch(query: string): Promise<void>;
  setFilter<K extends keyof SearchFilters>(key: K, value: SearchFilters[K] | 'ask'): void;
  resetFilters(): void;
  loadSearchHistory(): Promise<void>;
  analyzeCurrentQuery(query: string): Promise<void>;
  loadSavedViews(): Promise<void>;
  saveCurrentAsView(name: string): Promise<void>;
  deleteSavedView(id: number): Promise<void>;
  applySavedView(view: SavedView): void;
  setAdvancedFiltersOpen(open: boolean): void;
}

export interface LibrarySlice {
  indexingProgress: IndexingProgress;
  folders: FolderRow[];
  stats: Stats | null;
  settings: AppSettings;
  modelStatus: ModelStatus;
  deviceType: string;
  watcherActive: boolean;
  watcherReindexing: boolean;
  recentlyUpdatedFiles: RecentlyUpdatedFiles;
  disabledExtensions: string[];
  activeView: ActiveView;
  updateIndexingProgress(progress: IndexingProgress): void;
  loadFolders(): Promise<void>;
  addFolder(path: string): Promise<number>;
  removeFolder(path: string): Promise<void>;
  indexDirectory(path: string): Promise<number>;
  loadStats(): Promise<void>;
  loadSettings(): Promise<void>;
  updateSettings(changes: Partial<WritableSettings>): Promise<void>;
  setAppWatcherEnabled(enabled: boolean): Promise<void>;
  loadDisabledExtensions(): Promise<void>;
  toggleExtension(extension: string): Promise<void>;
  setDisabledExtensions(extensions: string[]): Promise<void>;
  setModelStatus(status: ModelStatus): void;
  setDeviceType(deviceType: string): void;
  setWatcherActive(active: boolean): void;
  setWatcherReindexing(reindexing: boolean): void;
  setActiveView(view: ActiveView): void;
  bumpRecentlyUpdatedFiles(count: number): void;
}

export interface SystemSlice {
  hardwareInfo: HardwareInfo | null;
  performance: PerformanceInfo | null;
  appMode: AppMode | null;
  modeToggleHotkey: string;
  summaryInterruptCount: number;
  loadHardwareInfo(): Promise<void>;
  loadPerformanceProfile(): Promise<void>;
  setPerformanceProfile(profile: PerformanceProfile): Promise<void>;
  setFeatureFlag(feature: FeatureKey, enabled: boolean): Promise<void>;
  loadAppMode(): Promise<void>;
  setAppModeAction(mode: AppMode): Promise<void>;
  loadModeToggleHotkey(): Promise<void>;
  setModeToggleHotkeyAction(hotkey: string): Promise<void>;
  loadSummaryInterruptCount(): Promise<void>;
}

export interface BackgroundSlice {
  backgroundTask: TaskProgress | null;
  backgroundSummary: BackgroundSummaryState | null;
  indexQueue: IndexQueueItem[];
  initBackgroundTaskBus(): Promise<() => void>;
  initBackgroundSummaryBus(): Promise<() => void>;
  initIndexQueueBus(): Promise<() => void>;
  pauseBackgroundSummary(): Promise<void>;
  resumeBackgroundSummary(): Promise<void>;
  stopBackgroundSummary(): Promise<void>;
}

export interface NoticeSlice {
  toasts: Toast[];
  pushToast(toast: Omit<Toast, 'id'>): string;
  dismissToast(id: string): void;
}

export interface OnboardingSlice {
  setupCompleted: boolean | null;
  onboardingMode: OnboardingMode | null;
  onboardingStep: number;
  onboardingDraft: OnboardingDraft;
  /** The folder list a revisit opened on; finishing removes only folders taken out of it. */
  onboardingShownFolders: string[];
  loadSetupCompleted(): Promise<void>;
  startOnboarding(mode: OnboardingMode): Promise<void>;
  setOnboardingStep(step: number): void;
  updateOnboardingDraft(changes: Partial<OnboardingDraft>): void;
  completeOnboarding(): Promise<void>;
  cancelOnboarding(): Promise<void>;
}

export interface ChatSlice {
  chatOpen: boolean;
  chatTabs: ChatTab[];
  activeChatTabId: string | null;
  setChatOpen(open: boolean): void;
  toggleChat(): void;
  createChatTab(docs?: PinnedDoc[]): string | null;
  closeChatTab(tabId: string): void;
  setActiveChatTab(tabId: string): void;
  appendChatMessage(tabId: string, message: ChatMessage): void;
  updateAssistantMessage(tabId: string, qaId: string, changes: Partial<ChatMessage>): void;
  setTabStreaming(tabId: string, streaming: boolean, qaId: string | null): void;
  setTabTitle(tabId: string, title: string): void;
  pinDocToTab(tabId: string, doc: PinnedDoc): void;
  unpinDocFromTab(tabId: string, fileId: number): void;
}

export type AppStoreState = SearchSlice &
  LibrarySlice &
  SystemSlice &
  BackgroundSlice &
  NoticeSlice &
  OnboardingSlice &
  ChatSlice;

export type AppStore = StoreApi<AppStoreState>;

/** What each slice receives: the store's writer and reader. */
export type SliceCreator<Slice> = (set: AppStore['setState'], get: AppStore['getState']) => Slice;
