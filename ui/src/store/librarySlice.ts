// Main-window state of folders, indexing, statistics, settings, watcher and
// excluded extensions.

import * as core from '../api/commands';
import type { AppSettings, IndexingProgress, WritableSettings } from '../api/types';
import { applyTheme } from '../lib/theme';
import { attempt, FAILED } from './attempt';
import type { LibrarySlice, SliceCreator } from './types';

/** Watcher bumps closer together than this add up; a later one starts a new count. */
const RECENT_UPDATE_WINDOW_MS = 300_000;

const WRITABLE_SETTINGS: readonly (keyof WritableSettings)[] = [
  'theme',
  'hotkey',
  'hotkey_secondary',
  'launch_at_startup',
  'watcher_enabled',
];

export const idleProgress: IndexingProgress = {
  stage: 'idle',
  files_found: 0,
  files_processed: 0,
  files_total: 0,
  chunks_created: 0,
  embeddings_created: 0,
  current_file: null,
  error: null,
  files_per_second: 0,
  estimated_remaining_secs: 0,
};

export const defaultSettings: AppSettings = {
  theme: 'system',
  hotkey: 'Ctrl+K',
  hotkey_secondary: '',
  launch_at_startup: false,
  watcher_enabled: true,
  model_path: null,
};

/** The writable keys of `changes` whose value differs from `current`. */
export function changedSettings(
  current: AppSettings,
  changes: Partial<WritableSettings>,
): Partial<WritableSettings> {
  const changed: Partial<WritableSettings> = {};
  for (const key of WRITABLE_SETTINGS) {
    if (key in changes && changes[key] !== current[key]) {
      Object.assign(changed, { [key]: changes[key] });
    }
  }
  return changed;
}

export const createLibrarySlice: SliceCreator<LibrarySlice> = (set, get) => ({
  indexingProgress: idleProgress,
  folders: [],
  stats: null,
  settings: defaultSettings,
  modelStatus: 'loading',
  deviceType: 'cpu',
  watcherActive: false,
  watcherReindexing: false,
  recentlyUpdatedFiles: { count: 0, lastBumpAt: 0 },
  disabledExtensions: [],
  activeView: 'home',

  // The run's unreadable files stay named until the next run starts: the
  // vector fill and the sweep report progress too, without the run's error.
  updateIndexingProgress: (progress) =>
    set((state) => {
      const runStarts = progress.stage === 'discovering' && progress.files_processed === 0;
      const error = progress.error ?? (runStarts ? null : state.indexingProgress.error);
      return { indexingProgress: { ...progress, error } };
    }),

  async loadFolders() {
    const folders = await attempt('Failed to load folders:', core.getFolders);
    if (folders !== FAILED) set({ folders });
  },

  async addFolder(path) {
    const position = await attempt('Failed to add folder:', () => core.addFolder(path));
    if (position === FAILED) return 0;
    await get().loadFolders();
    return position ?? 0;
  },

  async removeFolder(path) {
    const removed = await attempt('Failed to remove folder:', () => core.removeFolder(path));
    if (removed === FAILED) return;
    await get().loadFolders();
    await get().loadStats();
  },

  async indexDirectory(path) {
    try {
      return (await core.indexDirectory(path)) ?? 0;
    } catch (error) {
      console.error('Indexing failed:', error);
      throw error;
    }
  },

  async loadStats() {
    const stats = await attempt('Failed to load stats:', core.getStats);
    if (stats !== FAILED) set({ stats });
  },

  async loadSettings() {
    const settings = await attempt('Failed to load settings:', core.getSettings);
    if (settings === FAILED) return;
    set({ settings });
    applyTheme(settings.theme);
  },

  // Sends only what changed, so that a stale copy of the other settings in
  // this page never overwrites what another window stored meanwhile.
  async updateSettings(changes) {
    const changed = changedSettings(get().settings, changes);
    if (Object.keys(changed).length > 0) {
      const stored = await attempt('Failed to update settings:', () =>
        core.updateSettings(changed),
      );
      if (stored === FAILED) return;
    }
    set((state) => ({ settings: { ...state.settings, ...changed } }));
    if (changes.theme) applyTheme(changes.theme);
  },

  async setAppWatcherEnabled(enabled) {
    set((state) => ({ settings: { ...state.settings, watcher_enabled: enabled } }));
    const stored = await attempt('setAppWatcherEnabled failed:', () =>
      core.setAppWatcherEnabled(enabled),
    );
    if (stored === FAILED) await get().loadSettings();
  },

  async loadDisabledExtensions() {
    const extensions = await attempt(
      'Failed to load disabled extensions:',
      core.getDisabledExtensions,
    );
    if (extensions !== FAILED) set({ disabledExtensions: extensions });
  },

  async toggleExtension(extension) {
    const current = get().disabledExtensions;
    const next = current.includes(extension)
      ? current.filter((item) => item !== extension)
      : [...current, extension];
    const stored = await attempt('Failed to toggle extension:', () =>
      core.setDisabledExtensions(next),
    );
    if (stored !== FAILED) set({ disabledExtensions: next });
  },

  async setDisabledExtensions(extensions) {
    const next = [...extensions];
    set({ disabledExtensions: next });
    const stored = await attempt('Failed to set disabled extensions:', () =>
      core.setDisabledExtensions(next),
    );
    if (stored === FAILED) await get().loadDisabledExtensions();
  },

  setModelStatus: (modelStatus) => set({ modelStatus }),
  setDeviceType: (deviceType) => set({ deviceType }),
  setWatcherActive: (watcherActive) => set({ watcherActive }),
  setWatcherReindexing: (watcherReindexing) => set({ watcherReindexing }),
  setActiveView: (activeView) => set({ activeView }),

  bumpRecentlyUpdatedFiles(count) {
    const now = Date.now();
    set(({ recentlyUpdatedFiles: previous }) => {
      const continues =
        previous.lastBumpAt === 0 || now - previous.lastBumpAt <= RECENT_UPDATE_WINDOW_MS;
      return {
        recentlyUpdatedFiles: {
          count: continues ? previous.count + count : count,
          lastBumpAt: now,
        },
      };
    });
  },
});
