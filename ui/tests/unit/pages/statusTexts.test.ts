import { describe, expect, it } from 'vitest';
import type { TaskProgress } from '../../../src/api/types';
import {
  llmIndicator,
  modelIndicator,
  recentlyUpdatedText,
  taskPillText,
  watcherIndicator,
} from '../../../src/pages/main/frame/statusTexts';

describe('status bar indicators', () => {
  it.each([
    ['ready', 'cuda', '#22C55E', 'Model Ready (GPU)'],
    ['ready', 'cpu', '#22C55E', 'Model Ready (CPU)'],
    ['loading', 'cpu', '#F59E0B', 'Loading Model...'],
    ['downloading', 'cpu', '#F59E0B', 'Downloading...'],
    ['failed', 'cpu', '#EF4444', 'Model Error'],
    ['something-new', 'cpu', '#F59E0B', 'Model Error'],
  ])('model %s on %s', (status, device, dot, text) => {
    expect(modelIndicator(status, device)).toEqual({ dot, text });
  });

  it.each([
    [true, true, 3, 'Reindexing...'],
    [false, true, 1, 'Watching 1 folder'],
    [false, true, 0, 'Watching 0 folders'],
    [false, false, 4, 'Watcher inactive'],
  ])('watcher reindexing=%s active=%s with %i folders', (reindexing, active, folders, text) => {
    expect(watcherIndicator(reindexing, active, folders).text).toBe(text);
  });

  it.each([
    [{ loaded: true, loading: true, modelId: 'qwen' }, 'AI qwen', 'AI loaded (qwen)'],
    [{ loaded: true, loading: false, modelId: '' }, 'AI ', 'AI loaded (model)'],
    [{ loaded: false, loading: true, modelId: '' }, 'AI loading', 'Loading AI…'],
    [{ loaded: false, loading: false, modelId: 'x' }, 'AI idle', 'AI idle'],
  ])('language model %j', (state, text, tip) => {
    expect(llmIndicator(state)).toMatchObject({ text, tip });
  });

  it('the AI is busy while a summary runs, loaded or not', () => {
    expect(llmIndicator({ loaded: false, loading: false, modelId: '' }, 'a.md')).toMatchObject({
      text: 'AI summarizing',
      tip: 'Summarizing a.md',
    });
  });
});

describe('background task pill', () => {
  const task = (changes: Partial<TaskProgress>): TaskProgress => ({
    key: 'find_duplicates',
    done: 0,
    total: 0,
    current: null,
    started_at_ms: 0,
    ...changes,
  });

  it.each([
    [task({}), 'Find duplicates: working…', 'Find duplicates: working…'],
    [task({ done: 3, total: 7 }), 'Find duplicates: 3/7 (43%)', 'Find duplicates: 3/7 (43%)'],
    [
      task({ key: 'model_reload', done: 9, total: 7, current: 'b.pdf' }),
      'Model reload: 9/7 (100%)',
      'Model reload: 9/7 (100%) — b.pdf',
    ],
  ])('%j reads %s', (progress, text, tip) => {
    expect(taskPillText(progress)).toEqual({ text, tip });
  });
});

describe('recently updated files', () => {
  const now = 10_000_000;
  it.each([
    [0, now, null],
    [1, now - 1000, '1 file updated'],
    [6, now - 300_000, '6 files updated'],
    [6, now - 300_001, null],
    [2, 0, '2 files updated'],
  ])('%i files bumped at %i', (count, lastBumpAt, text) => {
    expect(recentlyUpdatedText(count, lastBumpAt, now)).toBe(text);
  });
});
