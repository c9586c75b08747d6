// What each status-bar indicator says, as dot colour, text and tooltip.

import type { ModelStatus, TaskProgress } from '../../../api/types';
import { backgroundTaskLabels } from '../../../lib/constants';

export const GREEN = '#22C55E';
export const AMBER = '#F59E0B';
export const RED = '#EF4444';
export const IDLE = 'var(--text-tertiary)';

export interface Indicator {
  dot: string;
  text: string;
  tip?: string;
}

export function modelIndicator(status: ModelStatus | string, deviceType: string): Indicator {
  if (status === 'ready')
    return { dot: GREEN, text: `Model Ready (${deviceType === 'cuda' ? 'GPU' : 'CPU'})` };
  if (status === 'loading') return { dot: AMBER, text: 'Loading Model...' };
  if (status === 'downloading') return { dot: AMBER, text: 'Downloading...' };
  return { dot: status === 'failed' ? RED : AMBER, text: 'Model Error' };
}

export function watcherIndicator(reindexing: boolean, active: boolean, folders: number): Indicator {
  if (reindexing) return { dot: AMBER, text: 'Reindexing...' };
  if (active) return { dot: GREEN, text: `Watching ${folders} folder${folders === 1 ? '' : 's'}` };
  return { dot: IDLE, text: 'Watcher inactive' };
}

export interface LlmState {
  loaded: boolean;
  loading: boolean;
  modelId: string;
}

/**
 * The language model's state; while the background summaries work on a
 * document the AI is busy, whether or not its model is loaded yet.
 */
export function llmIndicator(
  { loaded, loading, modelId }: LlmState,
  summarizing: string | null = null,
): Indicator {
  if (summarizing) {
    return { dot: GREEN, text: 'AI summarizing', tip: `Summarizing ${summarizing}` };
  }
  if (loaded)
    return { dot: GREEN, text: `AI ${modelId}`, tip: `AI loaded (${modelId || 'model'})` };
  if (loading) return { dot: AMBER, text: 'AI loading', tip: 'Loading AI…' };
  return { dot: IDLE, text: 'AI idle', tip: 'AI idle' };
}

/** The pill's text and its tooltip, which adds the item being worked on. */
export function taskPillText(task: TaskProgress): { text: string; tip: string } {
  const label = backgroundTaskLabels[task.key] ?? task.key;
  const text =
    task.total > 0
      ? `${label}: ${task.done}/${task.total} (${Math.min(100, Math.round((task.done / task.total) * 100))}%)`
      : `${label}: working…`;
  return { text, tip: task.current ? `${text} — ${task.current}` : text };
}

export const RECENT_WINDOW_MS = 300_000;

/** The recently-updated text, or null once the run of watcher updates is over. */
export function recentlyUpdatedText(count: number, lastBumpAt: number, now: number): string | null {
  if (count === 0 || (lastBumpAt && now - lastBumpAt > RECENT_WINDOW_MS)) return null;
  return `${count} file${count === 1 ? '' : 's'} updated`;
}
