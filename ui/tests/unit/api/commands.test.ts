import { beforeEach, describe, expect, it, vi } from 'vitest';
import * as core from '../../../src/api/commands';
import * as events from '../../../src/api/events';
import { invoke, listen } from '../../../src/bridge';
import { attachFakeCore } from '../../support/attachFakeCore';
import type { FakeCore } from '../../support/fakeCore';

let fake: FakeCore;
beforeEach(() => {
  fake = attachFakeCore();
});

describe('command client', () => {
  it.each([
    ['find_similar_files', () => core.findSimilarFiles(7), { fileId: 7, topK: 20 }],
    ['find_similar_files', () => core.findSimilarFiles(7, 5), { fileId: 7, topK: 5 }],
    [
      'update_hotkeys',
      () => core.updateHotkeys('Ctrl+K', ''),
      { primary: 'Ctrl+K', secondary: null },
    ],
    ['update_hotkeys', () => core.updateHotkeys('Ctrl+K'), { primary: 'Ctrl+K', secondary: null }],
    [
      'update_hotkeys',
      () => core.updateHotkeys('Ctrl+K', 'Alt+K'),
      { primary: 'Ctrl+K', secondary: 'Alt+K' },
    ],
    ['open_file_at_page', () => core.openFileAtPage('/a.pdf'), { path: '/a.pdf', page: null }],
    ['open_file_at_page', () => core.openFileAtPage('/a.pdf', 3), { path: '/a.pdf', page: 3 }],
    ['get_recent_files', () => core.getRecentFiles(50), { limit: 50, offset: 0 }],
    [
      'add_folder_scheduled',
      () => core.addFolderScheduled('/d', 1700),
      { path: '/d', scheduledAtMs: 1700 },
    ],
    [
      'set_global_active_hours',
      () => core.setGlobalActiveHours(true, 60, 420),
      { enabled: true, startMin: 60, endMin: 420 },
    ],
    ['reorder_index_queue', () => core.reorderIndexQueue(['/b', '/a']), { newOrder: ['/b', '/a'] }],
    [
      'save_view',
      () => core.saveView('Photos', '{"mode":"hybrid"}'),
      { name: 'Photos', filtersJson: '{"mode":"hybrid"}' },
    ],
    [
      'qa_query',
      () => core.qaQuery('qa-1', 'why?', [], null),
      { qaId: 'qa-1', question: 'why?', history: [], pinnedFileIds: null },
    ],
    ['summarize_file', () => core.summarizeFile(4, true), { fileId: 4, forceRegenerate: true }],
    ['retry_model_download', () => core.retryModelDownload('clip'), { modelKey: 'clip' }],
    [
      'update_settings',
      () => core.updateSettings({ theme: 'dark' }),
      { settings: { theme: 'dark' } },
    ],
    ['get_stats', () => core.getStats(), {}],
  ])('%s is sent with exactly its keys', async (cmd, call, args) => {
    fake.reply(cmd, () => null);
    await call();
    expect(fake.calls.at(-1)).toEqual({ cmd, args });
  });

  it("rejects with the core's error text unchanged", async () => {
    fake.refuse('search', 'mode_blocked:gaming');
    await expect(core.search('q', 50, {} as never)).rejects.toBe('mode_blocked:gaming');
  });

  it('rejects a command the core does not know', async () => {
    await expect(invoke('no_such_command')).rejects.toBe('Command no_such_command not found');
  });

  it('hands answers back as the core sent them', async () => {
    fake.reply('get_folders', () => [{ id: 1, path: '/docs', fully_indexed_at: null }]);
    await expect(core.getFolders()).resolves.toEqual([
      { id: 1, path: '/docs', fully_indexed_at: null },
    ]);
  });

  it('matches overlapping answers to their calls', async () => {
    let releaseFirst!: () => void;
    fake.reply('analyze_query', ({ query }) =>
      query === 'slow'
        ? new Promise(
            (resolve) =>
              (releaseFirst = () => resolve({ intent: 'neutral', suggested_extensions: [] })),
          )
        : { intent: 'visual', suggested_extensions: ['png'] },
    );
    const slow = core.analyzeQuery('slow');
    const fast = core.analyzeQuery('photos');
    await expect(fast).resolves.toMatchObject({ intent: 'visual' });
    releaseFirst();
    await expect(slow).resolves.toMatchObject({ intent: 'neutral' });
  });
});

describe('events', () => {
  it('passes payloads to subscribers until they stop', async () => {
    const seen: unknown[] = [];
    const stop = await events.onWatcherEvent((event) => seen.push(event));
    fake.emit('watcher-event', { event_type: 'reindexing', path: '/a', files_processed: 0 });
    stop();
    fake.emit('watcher-event', { event_type: 'reindexed', path: '/a', files_processed: 3 });
    expect(seen).toEqual([{ event_type: 'reindexing', path: '/a', files_processed: 0 }]);
  });

  it('keeps delivering to the other listeners when one throws or leaves', async () => {
    const seen: string[] = [];
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const stopFirst = await listen('app-mode', () => {
      stopFirst();
      throw new Error('broken view');
    });
    await listen<string>('app-mode', (mode) => seen.push(mode));
    fake.emit('app-mode', 'gaming');
    expect(seen).toEqual(['gaming']);
    expect(logged).toHaveBeenCalledWith('Listener of app-mode failed:', expect.any(Error));
    logged.mockRestore();
  });
});

describe('without the desktop shell', () => {
  it('rejects every call with a clear text', async () => {
    window.webkit = undefined;
    await expect(core.getStats()).rejects.toMatch(/get_stats.*not attached/);
  });
});
