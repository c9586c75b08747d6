// One row per AI model: what it is for, its size and whether it is ready (or
// why it failed), with an optional button to retry or start its download.
// The list is read when a view opens, then again on every model event.

import { useEffect, useState } from 'react';
import {
  AlertTriangle,
  CheckCircle2,
  Clock,
  Download,
  Loader2,
  RefreshCw,
  type LucideIcon,
} from 'lucide-react';
import * as core from '../../../api/commands';
import { listen } from '../../../bridge';
import type { ModelKey, ModelStatusEntry } from '../../../api/types';
import { formatModelSize } from '../../../lib/format';

export type ModelStatusKind = 'ready' | 'failed' | 'loading' | 'lazy' | 'downloading';

/** A lazy model that is on disk but not loaded waits for first use; it is not loading. */
export function modelStatusKind(entry: ModelStatusEntry): ModelStatusKind {
  if (entry.loaded) return 'ready';
  if (entry.state === 'failed') return 'failed';
  if (entry.lazy && entry.state !== 'loading') return 'lazy';
  return entry.on_disk ? 'loading' : 'downloading';
}

const BLUE = {
  colour: '#5B7FFF',
  background: 'rgba(91,127,255,0.12)',
  border: 'rgba(91,127,255,0.3)',
};
const CHIPS: Record<
  ModelStatusKind,
  { text: string; icon: LucideIcon; spin?: boolean } & typeof BLUE
> = {
  ready: {
    text: 'Ready',
    icon: CheckCircle2,
    colour: '#22C55E',
    background: 'rgba(34,197,94,0.12)',
    border: 'rgba(34,197,94,0.3)',
  },
  failed: {
    text: 'Failed',
    icon: AlertTriangle,
    colour: '#E5484D',
    background: 'rgba(229,72,77,0.12)',
    border: 'rgba(229,72,77,0.3)',
  },
  loading: { text: 'Loading…', icon: Loader2, spin: true, ...BLUE },
  lazy: {
    text: 'Loads on first use',
    icon: Clock,
    colour: 'var(--text-tertiary)',
    background: 'var(--bg-hover)',
    border: 'var(--border-subtle)',
  },
  downloading: { text: 'Downloading…', icon: Download, ...BLUE },
};

export function ModelStatusChip({ kind }: { kind: ModelStatusKind }) {
  const chip = CHIPS[kind];
  return (
    <span
      className="inline-flex shrink-0 items-center gap-1 rounded-full border px-[9px] py-[3px] text-[11px] font-semibold"
      style={{ color: chip.colour, background: chip.background, borderColor: chip.border }}
    >
      <chip.icon size={12} className={chip.spin ? 'animate-spin' : ''} />
      {chip.text}
    </span>
  );
}

export function ModelRetryButton({
  modelKey,
  onError,
}: {
  modelKey: ModelKey;
  onError: (text: string) => void;
}) {
  const [busy, setBusy] = useState(false);
  const llm = modelKey === 'llm';
  return (
    <button
      type="button"
      disabled={busy}
      title={
        llm ? 'Download the AI model now (instead of waiting until first use)' : 'Retry download'
      }
      onClick={() => {
        setBusy(true);
        onError('');
        core
          .retryModelDownload(modelKey)
          .catch((error: unknown) => onError(String(error ?? '') || 'download failed'))
          .finally(() => setBusy(false));
      }}
      className="inline-flex items-center gap-1 rounded-full border border-[rgba(91,127,255,0.3)] bg-[rgba(91,127,255,0.12)] px-[9px] py-[3px] text-[11px] font-semibold text-[#5B7FFF] disabled:cursor-wait disabled:opacity-55"
    >
      <RefreshCw size={12} className={busy ? 'animate-spin' : ''} />
      {llm ? 'Download' : 'Retry'}
    </button>
  );
}

export function ModelStatusRow({
  entry,
  compact,
  retry,
}: {
  entry: ModelStatusEntry;
  compact: boolean;
  retry: boolean;
}) {
  const [error, setError] = useState('');
  const kind = modelStatusKind(entry);
  const note =
    kind === 'ready'
      ? entry.feature
      : kind === 'lazy'
        ? `${entry.feature} — ready when you first use it`
        : `${entry.feature} — unavailable until this finishes`;
  // The row's own failed retry first, else why the core's last load failed.
  const reason = error || (kind === 'failed' ? entry.error || 'download failed' : '');
  return (
    <div
      className={`flex items-center gap-3 border-b border-[var(--border-subtle)] ${compact ? 'py-2' : 'py-3'}`}
    >
      <div className="min-w-0 flex-1">
        <p>
          <span className="text-[13px] font-semibold text-[var(--text-primary)]">
            {entry.label}
          </span>
          <span className="ml-2 text-[11px] text-[var(--text-tertiary)]">
            {formatModelSize(entry.size_mb)}
          </span>
        </p>
        <p className="text-[11.5px] text-[var(--text-secondary)]">{note}</p>
        {reason && (
          <p title={reason} className="break-words text-[11px] text-[#E5484D]">
            {reason}
          </p>
        )}
      </div>
      <ModelStatusChip kind={kind} />
      {retry && kind !== 'ready' && !(kind === 'lazy' && entry.on_disk) && (
        <ModelRetryButton modelKey={entry.key} onError={setError} />
      )}
    </div>
  );
}

const POLL_MS = 2000;

const settled = (entries: ModelStatusEntry[]) =>
  entries.every((entry) => !entry.applies || entry.lazy || entry.loaded);

/**
 * The model list: read at once, polled until every eager model the profile
 * needs is loaded, and read again (polling again if need be) on every model
 * event, so a lazy model's load or a retry elsewhere shows too.
 */
export function useModelStatus(): ModelStatusEntry[] {
  const [entries, setEntries] = useState<ModelStatusEntry[]>([]);
  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setInterval> | undefined;
    const ask = () =>
      core.getModelStatus().then(
        (answer) => {
          if (!live) return;
          setEntries(answer);
          if (settled(answer)) {
            clearInterval(timer);
            timer = undefined;
          } else if (timer === undefined) {
            timer = setInterval(ask, POLL_MS);
          }
        },
        () => undefined,
      );
    timer = setInterval(ask, POLL_MS);
    void ask();
    const stops = (['model-status', 'clip-status'] as const).map((event) =>
      listen<unknown>(event, () => void ask()),
    );
    return () => {
      live = false;
      clearInterval(timer);
      stops.forEach((stop) => void stop.then((unlisten) => unlisten()));
    };
  }, []);
  return entries;
}
