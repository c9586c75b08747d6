// The core's background work as the main window follows it: the task in the
// single background-task slot, the background summary worker and the index
// queue. Each bus reads the current value first, then follows its events.

import * as core from '../api/commands';
import type {
  BackgroundSummaryState,
  IndexQueueItem,
  TaskProgress,
  TaskProgressEvent,
} from '../api/types';
import { listen } from '../bridge';
import { attempt, FAILED } from './attempt';
import type { BackgroundSlice, SliceCreator } from './types';

const stopAll = (stops: (() => void)[]) => () => stops.forEach((stop) => stop());

export const createBackgroundSlice: SliceCreator<BackgroundSlice> = (set, get) => ({
  backgroundTask: null,
  backgroundSummary: null,
  indexQueue: [],

  async initBackgroundTaskBus() {
    const task = await attempt(
      'getBackgroundTask hydration failed:',
      core.getBackgroundTask,
      'warn',
    );
    if (task !== FAILED) set({ backgroundTask: task ?? null });
    const onState = await listen<TaskProgress | null>('task-state', (payload) =>
      set({ backgroundTask: payload ?? null }),
    );
    const onProgress = await listen<TaskProgressEvent | null>('task-progress', (payload) =>
      set((state) => {
        const task = state.backgroundTask;
        if (!task || !payload || task.key !== payload.key) return state;
        const { done, total, current } = payload;
        return { backgroundTask: { ...task, done, total, current } };
      }),
    );
    return stopAll([onState, onProgress]);
  },

  async initBackgroundSummaryBus() {
    const summary = await attempt(
      'getBackgroundSummaryState hydration failed:',
      core.getBackgroundSummaryState,
      'warn',
    );
    if (summary !== FAILED) set({ backgroundSummary: summary });
    return listen<BackgroundSummaryState>('background-summary-state', (payload) =>
      set({ backgroundSummary: payload }),
    );
  },

  async initIndexQueueBus() {
    const queue = await attempt('getIndexQueue hydration failed:', core.getIndexQueue, 'warn');
    if (queue !== FAILED) set({ indexQueue: queue });
    return listen<IndexQueueItem[]>('index-queue-state', (payload) => {
      set({ indexQueue: payload ?? [] });
      void get().loadFolders();
    });
  },

  // The state follows through `background-summary-state` only.
  async pauseBackgroundSummary() {
    await attempt('pauseBackgroundSummary failed:', core.pauseBackgroundSummary);
  },
  async resumeBackgroundSummary() {
    await attempt('resumeBackgroundSummary failed:', core.resumeBackgroundSummary);
  },
  async stopBackgroundSummary() {
    await attempt('stopBackgroundSummary failed:', core.stopBackgroundSummary);
  },
});
