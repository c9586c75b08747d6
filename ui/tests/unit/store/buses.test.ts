import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TaskProgress } from '../../../src/api/types';
import { createAppStore } from '../../../src/store/appStore';
import { initAppEventBus, startOverlay } from '../../../src/store/eventBuses';
import type { AppStore } from '../../../src/store/types';
import { attachFakeCore, settle } from '../../support/attachFakeCore';
import type { FakeCore } from '../../support/fakeCore';

let fake: FakeCore;
let store: AppStore;

beforeEach(() => {
  fake = attachFakeCore();
  store = createAppStore();
});

afterEach(() => vi.restoreAllMocks());

const task: TaskProgress = {
  key: 'find_duplicates',
  done: 0,
  total: 0,
  current: null,
  started_at_ms: 1000,
};

describe('background task bus', () => {
  it('reads the running task, then follows its progress until it ends', async () => {
    fake.reply('get_background_task', () => task);
    const stop = await store.getState().initBackgroundTaskBus();
    expect(store.getState().backgroundTask).toEqual(task);

    fake.emit('task-progress', { key: 'find_duplicates', done: 3, total: 10, current: 'a.jpg' });
    expect(store.getState().backgroundTask).toEqual({
      ...task,
      done: 3,
      total: 10,
      current: 'a.jpg',
    });
    const before = store.getState();
    fake.emit('task-progress', { key: 'backfill_captions', done: 9, total: 9, current: null });
    expect(store.getState()).toBe(before);

    fake.emit('task-state', null);
    expect(store.getState().backgroundTask).toBeNull();
    fake.emit('task-progress', { key: 'find_duplicates', done: 4, total: 10, current: null });
    expect(store.getState().backgroundTask).toBeNull();

    stop();
    fake.emit('task-state', task);
    expect(store.getState().backgroundTask).toBeNull();
  });

  it('still listens when the first read fails', async () => {
    const warned = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    fake.refuse('get_background_task', 'not ready');
    await store.getState().initBackgroundTaskBus();
    fake.emit('task-state', task);
    expect(store.getState().backgroundTask).toEqual(task);
    expect(warned).toHaveBeenCalledWith('getBackgroundTask hydration failed:', 'not ready');
  });
});

describe('index queue bus', () => {
  it('takes each new queue and reloads the folders', async () => {
    const queue = [
      { path: '/a', name: 'a', status: 'active', queued_at_ms: 1, scheduled_at_ms: null },
    ];
    await store.getState().initIndexQueueBus();
    fake.emit('index-queue-state', queue);
    await settle();
    expect(store.getState().indexQueue).toEqual(queue);
    expect(fake.argsOf('get_folders')).toHaveLength(1);
  });
});

describe('app event bus', () => {
  it.each([
    [1, 'Resumed indexing 1 folder interrupted last session.'],
    [3, 'Resumed indexing 3 folders interrupted last session.'],
    [0, null],
    [null, null],
  ])('announces %j folders resumed at start-up as %j', async (count, message) => {
    await initAppEventBus(store);
    fake.emit('indexing-resumed-on-launch', count);
    const toasts = store.getState().toasts;
    if (message === null) expect(toasts).toEqual([]);
    else
      expect(toasts).toEqual([{ id: expect.any(String), kind: 'info', duration: 6000, message }]);
  });

  it('follows the app mode, ignores unknown modes, and registers once', async () => {
    await initAppEventBus(store);
    await initAppEventBus(store);
    fake.emit('app-mode', 'gaming');
    fake.emit('app-mode', 'turbo');
    expect(store.getState().appMode).toBe('gaming');
    fake.emit('indexing-resumed-on-launch', 2);
    expect(store.getState().toasts).toHaveLength(1);
  });

  it('counts interrupted summaries and rereads them on every summary change', async () => {
    await initAppEventBus(store);
    fake.emit('ai-summary-resumed-on-launch', 4);
    expect(store.getState().summaryInterruptCount).toBe(4);
    fake.reply('get_summary_interrupt_count', () => 1);
    fake.emit('background-summary-state', {});
    await settle();
    expect(store.getState().summaryInterruptCount).toBe(1);
  });
});

describe('overlay start', () => {
  it('loads its share of the state and follows the app mode until stopped', async () => {
    const stop = startOverlay(store);
    await settle();
    expect(store.getState()).toMatchObject({
      appMode: 'active',
      performance: { profile: 'balanced' },
    });
    expect(fake.calls.map((call) => call.cmd).sort()).toEqual([
      'get_app_mode',
      'get_performance_profile',
      'get_search_history',
      'get_settings',
    ]);
    fake.emit('app-mode', 'performance');
    expect(store.getState().appMode).toBe('performance');
    stop();
    await settle();
    fake.emit('app-mode', 'gaming');
    expect(store.getState().appMode).toBe('performance');
  });
});

describe('notices', () => {
  it('pushes toasts with unique ids and dismisses them by id', () => {
    const { pushToast, dismissToast } = store.getState();
    const first = pushToast({ message: 'Folder added', kind: 'success' });
    const second = pushToast({ message: 'Again' });
    expect(first).toMatch(/^\d+-[0-9a-z]{6}$/);
    expect(second).not.toBe(first);
    dismissToast(first);
    dismissToast('missing');
    expect(store.getState().toasts).toEqual([{ id: second, message: 'Again' }]);
  });
});
