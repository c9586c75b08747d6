import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createAppStore } from '../../../src/store/appStore';
import type { AppStore } from '../../../src/store/types';
import { attachFakeCore } from '../../support/attachFakeCore';
import type { FakeCore } from '../../support/fakeCore';

let fake: FakeCore;
let store: AppStore;

beforeEach(async () => {
  fake = attachFakeCore();
  store = createAppStore();
  await store.getState().loadSettings();
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
  document.documentElement.className = '';
});

const quietly = (level: 'error' | 'warn' = 'error') =>
  vi.spyOn(console, level).mockImplementation(() => undefined);

describe('settings', () => {
  it('sends only the changed keys and applies a new theme', async () => {
    fake.reply('update_settings', () => null);
    const loaded = store.getState().settings;
    await store.getState().updateSettings({ ...loaded, theme: 'dark', launch_at_startup: true });
    expect(fake.argsOf('update_settings')).toEqual([
      { settings: { theme: 'dark', launch_at_startup: true } },
    ]);
    expect(store.getState().settings).toEqual({
      ...loaded,
      theme: 'dark',
      launch_at_startup: true,
    });
    expect(document.documentElement.classList.contains('dark')).toBe(true);
  });

  it('asks nothing of the core when nothing changed', async () => {
    await store.getState().updateSettings({ hotkey: 'Ctrl+K' });
    expect(fake.argsOf('update_settings')).toEqual([]);
  });

  it('keeps the settings and the theme when the core refuses', async () => {
    const logged = quietly();
    fake.refuse('update_settings', 'Invalid hotkey: Ctrl+');
    const before = store.getState().settings;
    await store.getState().updateSettings({ theme: 'dark', hotkey: 'Ctrl+' });
    expect(store.getState().settings).toBe(before);
    expect(document.documentElement.classList.contains('dark')).toBe(false);
    expect(logged).toHaveBeenCalledWith('Failed to update settings:', 'Invalid hotkey: Ctrl+');
  });

  it("shows the watcher switch at once and reloads the core's value on failure", async () => {
    quietly();
    let refuse!: (error: string) => void;
    fake.reply('set_app_watcher_enabled', () => new Promise((_, reject) => (refuse = reject)));
    const switching = store.getState().setAppWatcherEnabled(false);
    expect(store.getState().settings.watcher_enabled).toBe(false);
    await vi.waitFor(() => expect(refuse).toBeDefined());
    refuse('watcher failed');
    await switching;
    expect(store.getState().settings.watcher_enabled).toBe(true);
    expect(fake.argsOf('get_settings')).toHaveLength(2);
  });
});

describe('disabled extensions', () => {
  it('toggles an extension after the core stored the new list', async () => {
    fake
      .reply('get_disabled_extensions', () => ['log'])
      .reply('set_disabled_extensions', () => null);
    await store.getState().loadDisabledExtensions();
    await store.getState().toggleExtension('tmp');
    await store.getState().toggleExtension('log');
    expect(fake.argsOf('set_disabled_extensions')).toEqual([
      { extensions: ['log', 'tmp'] },
      { extensions: ['tmp'] },
    ]);
    expect(store.getState().disabledExtensions).toEqual(['tmp']);
  });

  it("restores the core's list when setting a list fails", async () => {
    quietly();
    fake
      .reply('get_disabled_extensions', () => ['log'])
      .refuse('set_disabled_extensions', 'disk full');
    await store.getState().setDisabledExtensions(['log', 'bak']);
    expect(store.getState().disabledExtensions).toEqual(['log']);
  });
});

describe('folders', () => {
  it.each([
    [3, 3],
    [null, 0],
  ])(
    'adding a folder answered with %j resolves to %j and reloads the folders',
    async (answer, position) => {
      fake.reply('add_folder', () => answer);
      await expect(store.getState().addFolder('/docs')).resolves.toBe(position);
      expect(fake.argsOf('get_folders')).toHaveLength(1);
    },
  );

  it("resolves a refused folder to 0, but rejects a refused indexing run with the core's text", async () => {
    const logged = quietly();
    fake
      .refuse('add_folder', 'mode_blocked:gaming')
      .refuse('index_directory', 'mode_blocked:performance');
    await expect(store.getState().addFolder('/docs')).resolves.toBe(0);
    await expect(store.getState().indexDirectory('/docs')).rejects.toBe('mode_blocked:performance');
    expect(logged).toHaveBeenCalledWith('Indexing failed:', 'mode_blocked:performance');
  });

  it('reloads folders and statistics after a removal, and neither after a refusal', async () => {
    quietly();
    fake.reply('remove_folder', () => null);
    await store.getState().removeFolder('/docs');
    fake.refuse('remove_folder', 'busy');
    await store.getState().removeFolder('/docs');
    expect([fake.argsOf('get_folders').length, fake.argsOf('get_stats').length]).toEqual([1, 1]);
  });
});

describe('files the watcher re-indexed lately', () => {
  it('add up within five minutes and start again after', () => {
    vi.useFakeTimers();
    const bump = (count: number) => store.getState().bumpRecentlyUpdatedFiles(count);
    bump(3);
    vi.advanceTimersByTime(299_000);
    bump(2);
    expect(store.getState().recentlyUpdatedFiles).toEqual({ count: 5, lastBumpAt: Date.now() });
    vi.advanceTimersByTime(360_000);
    bump(4);
    expect(store.getState().recentlyUpdatedFiles.count).toBe(4);
  });
});
