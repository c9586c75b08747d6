// The update prompt's states: offered, downloading, installed or failed, and
// what each shows.

import type { UpdateCheckResult } from './updateClient';

export type UpdatePhase = 'idle' | 'available' | 'downloading' | 'installed' | 'error';

export interface UpdatePromptState {
  phase: UpdatePhase;
  result: UpdateCheckResult | null;
  downloaded: number;
  total: number | null;
  error: string | null;
  dismissed: boolean;
}

export const initialPromptState: UpdatePromptState = {
  phase: 'idle',
  result: null,
  downloaded: 0,
  total: null,
  error: null,
  dismissed: false,
};

export type UpdatePromptAction =
  | { type: 'offer'; result: UpdateCheckResult }
  | { type: 'install' }
  | { type: 'progress'; downloaded: number; total: number | null }
  | { type: 'installed' }
  | { type: 'failed'; error: string }
  | { type: 'dismiss' };

export function updatePromptReducer(
  state: UpdatePromptState,
  action: UpdatePromptAction,
): UpdatePromptState {
  switch (action.type) {
    case 'offer':
      // An install under way finishes first; its dialog is not replaced.
      if (state.phase === 'downloading') return state;
      return { ...state, phase: 'available', result: action.result, dismissed: false };
    case 'install':
      if (state.phase !== 'available' || !state.result) return state;
      return { ...state, phase: 'downloading', downloaded: 0, total: null, error: null };
    case 'progress':
      return { ...state, downloaded: action.downloaded, total: action.total };
    case 'installed':
      return { ...state, phase: 'installed' };
    case 'failed':
      return { ...state, phase: 'error', error: action.error };
    case 'dismiss':
      return state.phase === 'downloading'
        ? state
        : { ...state, phase: 'available', dismissed: true };
  }
}

export type PromptView = 'none' | 'toast' | 'security' | 'progress';

export function promptView(state: UpdatePromptState): PromptView {
  if (state.phase === 'downloading' || state.phase === 'installed' || state.phase === 'error')
    return 'progress';
  if (state.phase !== 'available' || state.dismissed || !state.result) return 'none';
  return state.result.extras.severity === 'critical' ? 'security' : 'toast';
}

/** Whole percent of the download, or null while the size is unknown. */
export function downloadPercent(downloaded: number, total: number | null): number | null {
  return total !== null && total > 0 ? Math.min(100, Math.round((downloaded / total) * 100)) : null;
}
