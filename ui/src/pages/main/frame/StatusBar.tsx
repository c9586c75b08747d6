// The bottom bar: model, watcher and AI state, the running background task,
// recent watcher updates, and the size and age of the index.

import { useEffect, useState } from 'react';
import * as core from '../../../api/commands';
import { NO_ANSWER, useCommand } from '../../../api/useCommand';
import { listen } from '../../../bridge';
import { formatBytes } from '../../../lib/format';
import { appStore, useAppStore } from '../../pageStore';
import {
  GREEN,
  llmIndicator,
  modelIndicator,
  recentlyUpdatedText,
  taskPillText,
  watcherIndicator,
  type Indicator,
  type LlmState,
} from './statusTexts';
import { BRAND, tint } from '../../../lib/color';
import { useNow } from '../../../lib/useNow';

const RECENT_RERENDER_MS = 30_000;

function Dot({ colour, className = '' }: { colour: string; className?: string }) {
  return (
    <span
      className={`inline-block h-1.5 w-1.5 shrink-0 rounded-full ${className}`}
      style={{ background: colour }}
    />
  );
}

function IndicatorView({ indicator }: { indicator: Indicator }) {
  return (
    <span className="flex items-center gap-1.5" title={indicator.tip}>
      <Dot colour={indicator.dot} />
      {indicator.text}
    </span>
  );
}

interface LlmStatusEvent {
  loaded?: unknown;
  loading?: unknown;
  model_id?: string | null;
}

function useLlmState(): LlmState {
  const [state, setState] = useState<LlmState>({ loaded: false, loading: false, modelId: '' });
  const { run: readStatus } = useCommand(core.llmStatus);
  useEffect(() => {
    void readStatus().then(
      (status) =>
        status !== NO_ANSWER &&
        setState((previous) => ({
          ...previous,
          loaded: status.loaded === true,
          modelId: status.model_id ?? '',
        })),
    );
    const registration = listen<LlmStatusEvent>('llm-status', (payload) =>
      setState((previous) => ({
        loaded: typeof payload?.loaded === 'boolean' ? payload.loaded : previous.loaded,
        loading: typeof payload?.loading === 'boolean' ? payload.loading : previous.loading,
        modelId: payload && 'model_id' in payload ? (payload.model_id ?? '') : previous.modelId,
      })),
    );
    registration.catch((error) => console.error('Event listener failed:', error));
    return () => {
      void registration.then(
        (stop) => stop(),
        () => undefined,
      );
    };
  }, [readStatus]);
  return state;
}

export function BackgroundTaskPill() {
  const task = useAppStore((state) => state.backgroundTask);
  if (!task) return null;
  const { text, tip } = taskPillText(task);
  return (
    <button
      type="button"
      title={tip}
      onClick={() =>
        appStore
          .getState()
          .setActiveView(task.key === 'find_duplicates' ? 'duplicates' : 'settings')
      }
      className="flex h-5 max-w-[260px] items-center gap-1.5 rounded-[10px] border px-2 text-[10.5px] font-semibold text-brand-blue"
      style={{ background: tint(BRAND, 0.12), borderColor: tint(BRAND, 0.25) }}
    >
      <Dot colour={BRAND} className="animate-pulse-soft" />
      <span className="truncate">{text}</span>
    </button>
  );
}

export function RecentlyUpdatedIndicator() {
  const { count, lastBumpAt } = useAppStore((state) => state.recentlyUpdatedFiles);
  const now = useNow(RECENT_RERENDER_MS);
  const text = recentlyUpdatedText(count, lastBumpAt, now);
  if (!text) return null;
  return (
    <IndicatorView
      indicator={{
        dot: GREEN,
        text,
        tip: 'The file watcher reindexed these files automatically in the last 5 minutes.',
      }}
    />
  );
}

export function StatusBar() {
  const modelStatus = useAppStore((state) => state.modelStatus);
  const deviceType = useAppStore((state) => state.deviceType);
  const reindexing = useAppStore((state) => state.watcherReindexing);
  const watching = useAppStore((state) => state.watcherActive);
  const folderCount = useAppStore((state) => state.folders.length);
  const stats = useAppStore((state) => state.stats);
  const llm = useLlmState();
  // A document being summarised, unless the worker waits (a pause reason).
  const summarizing = useAppStore((state) => {
    const summary = state.backgroundSummary;
    return summary?.enabled && summary.current && !summary.pause_reason ? summary.current : null;
  });
  return (
    <footer className="flex h-[26px] shrink-0 items-center justify-between border-t border-[var(--border-subtle)] bg-[var(--bg-secondary)] px-4 text-[11px] text-[var(--text-tertiary)]">
      <IndicatorView indicator={modelIndicator(modelStatus, deviceType)} />
      <IndicatorView indicator={watcherIndicator(reindexing, watching, folderCount)} />
      <IndicatorView indicator={llmIndicator(llm, summarizing)} />
      <BackgroundTaskPill />
      <RecentlyUpdatedIndicator />
      <span className="flex items-center gap-3">
        {stats && <span>{formatBytes(stats.index_size_bytes)}</span>}
        {stats?.last_indexed && (
          <span>Last: {new Date(stats.last_indexed.replace(' ', 'T')).toLocaleDateString()}</span>
        )}
      </span>
    </footer>
  );
}
