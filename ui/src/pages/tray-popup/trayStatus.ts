// What the tray popup says and offers, from the mode, the indexing progress
// and the background-summary state it follows.

import type { AppMode, BackgroundSummaryState, IndexingStage } from '../../api/types';
import { appModeLabels } from '../../lib/constants';
import { formatCount } from '../../lib/format';

export interface TrayIndexing {
  stage: IndexingStage;
  processed: number;
  total: number;
  currentFile: string | null;
}

export const idleIndexing: TrayIndexing = {
  stage: 'idle',
  processed: 0,
  total: 0,
  currentFile: null,
};

export interface TrayState {
  mode: AppMode;
  indexing: TrayIndexing;
  summary: BackgroundSummaryState | null;
}

const ACTIVE_STAGES = new Set<IndexingStage>(['discovering', 'extracting', 'embedding', 'paused']);

export const indexingActive = ({ indexing }: TrayState) => ACTIVE_STAGES.has(indexing.stage);

export function summariesRunning({ summary }: TrayState): boolean {
  if (!summary?.enabled) return false;
  return (
    summary.current !== null ||
    (summary.total > summary.done && !summary.paused_by_user && !summary.pause_reason)
  );
}

export const summariesPaused = ({ summary }: TrayState) => Boolean(summary?.paused_by_user);
export const summariesStopped = ({ summary }: TrayState) => Boolean(summary?.stopped_by_user);

const percent = (done: number, total: number) =>
  total > 0 ? Math.min(100, Math.round((done / total) * 100)) : 0;

const ITEM_LIMIT = 36;
const cut = (text: string) =>
  text.length <= ITEM_LIMIT ? text : `${text.slice(0, ITEM_LIMIT - 1)}…`;

export function trayStatusText(state: TrayState): string {
  const { mode, indexing, summary } = state;
  if (mode === 'gaming') return 'Gaming mode — Quillstone paused';
  if (mode === 'performance') return 'Performance — search + duplicates only';
  if (indexing.stage === 'discovering') return 'Discovering files…';
  if (indexing.stage === 'extracting' || indexing.stage === 'embedding')
    return indexing.total > 0
      ? `Indexing ${formatCount(indexing.processed)} / ${formatCount(indexing.total)} (${percent(indexing.processed, indexing.total)}%)`
      : 'Indexing…';
  if (indexing.stage === 'paused') return 'Indexing paused';
  if (summary?.enabled && summary.current && !summary.paused_by_user && !summary.pause_reason)
    return `Adding AI summary: ${cut(summary.current)}`;
  if (summary?.enabled && summary.total > 0 && summary.done < summary.total)
    return `AI summaries ${formatCount(summary.done)} / ${formatCount(summary.total)}`;
  return 'Idle — ready to search';
}

/** The bar's width in percent, or null when no bar is shown. */
export function trayProgress(state: TrayState): number | null {
  if (indexingActive(state)) return percent(state.indexing.processed, state.indexing.total);
  if (summariesRunning(state)) return percent(state.summary!.done, state.summary!.total);
  return null;
}

export type TrayCommand =
  | 'pause_indexing'
  | 'resume_indexing'
  | 'stop_indexing'
  | 'pause_background_summary'
  | 'resume_background_summary'
  | 'stop_background_summary';

export interface TrayTile {
  label: string;
  disabled: boolean;
  tooltip: string;
  command: TrayCommand | null;
}

export function pauseTile(state: TrayState): TrayTile {
  const active = indexingActive(state);
  const paused = summariesPaused(state);
  const stopped = summariesStopped(state);
  const running = summariesRunning(state);
  const resume = state.indexing.stage === 'paused' || (!active && (paused || stopped));
  const command: TrayCommand = active
    ? state.indexing.stage === 'paused'
      ? 'resume_indexing'
      : 'pause_indexing'
    : paused || stopped
      ? 'resume_background_summary'
      : 'pause_background_summary';
  const tooltip =
    state.mode !== 'active'
      ? `${appModeLabels[state.mode]} mode — already paused`
      : active
        ? state.indexing.stage === 'paused'
          ? 'Resume indexing'
          : 'Pause indexing'
        : paused
          ? 'Resume AI summaries'
          : running
            ? 'Pause AI summaries'
            : 'Nothing to pause';
  return {
    label: resume ? 'Resume' : 'Pause',
    disabled: state.mode !== 'active' || (!active && !running && !paused && !stopped),
    tooltip,
    command,
  };
}

export function stopTile(state: TrayState): TrayTile {
  const active = indexingActive(state);
  const summaries = summariesRunning(state) || summariesPaused(state);
  const tooltip =
    state.mode !== 'active'
      ? `${appModeLabels[state.mode]} mode — nothing running`
      : active
        ? 'Stop indexing + clear pending queue'
        : summaries
          ? 'Stop AI summaries'
          : 'Nothing to stop';
  return {
    label: 'Stop',
    disabled: state.mode !== 'active' || (!active && !summaries),
    tooltip,
    command: active ? 'stop_indexing' : summaries ? 'stop_background_summary' : null,
  };
}
