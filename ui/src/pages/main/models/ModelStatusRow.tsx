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
  PauseCircle,
  RefreshCw,
  type LucideIcon,
} from 'lucide-react';
import * as core from '../../../api/commands';
import { onModelEvent } from '../../../api/events';
import { useCommand } from '../../../api/useCommand';
import type { ModelKey, ModelStatusEntry } from '../../../api/types';
import { formatModelSize } from '../../../lib/format';
import { BRAND, tint } from '../../../lib/color';

export type ModelStatusKind =
  'ready' | 'failed' | 'skipped' | 'loading' | 'lazy' | 'first_use' | 'downloading';

/**
 * A lazy model waits for its first use: on disk it loads then (`lazy`),
 * otherwise it downloads then (`first_use`); neither is under way now. A
 * model whose load the core skipped (`skipped`) says why in its reason.
 */
export function modelStatusKind(entry: ModelStatusEntry): ModelStatusKind {
  if (entry.loaded) return 'ready';
  if (entry.state === 'failed') return 'failed';
  if (entry.state === 'not_loaded' && entry.reason) return 'skipped';
  if (entry.lazy && entry.state !== 'loading') return entry.on_disk ? 'lazy' : 'first_use';
  return entry.on_disk ? 'loading' : 'downloading';
}

const BLUE = {
  colour: BRAND,
  background: tint(BRAND, 0.12),
  border: tint(BRAND, 0.3),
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
  skipped: {
    text: 'Not loaded',
    icon: PauseCircle,
    colour: 'var(--text-tertiary)',
    background: 'var(--bg-hover)',
    border: 'var(--border-subtle)',
  },
  loading: { text: 'Loading…', icon: Loader2, spin: true, ...BLUE },
  lazy: {
    text: 'Loads on first use',
    icon: Clock,
    colour: 'var(--text-tertiary)',
    background: 'var(--bg-hover)',
    border: 'var(--border-subtle)',
  },
  first_use: {
    text: 'Downloads on first use',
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

/** Why a load failed, in words, with the raw error behind a disclosure. */
export function FailureReason({ reason, detail }: { reason: string; detail: string | null }) {
  return (
    <div className="text-[11px] text-[#E5484D]">
      <p>{reason}</p>
      {detail && detail !== reason && (
        <details className="text-[var(--text-tertiary)]">
          <summary className="cursor-pointer select-none">Details</summary>
          <p className="select-text break-words font-mono text-[10.5px]">{detail}</p>
        </details>
      )}
    </div>
  );
}

/**
 * A failed row's words and detail: the core's words for its last failed load
 * (a failed retry is one: the list is read again after it), else the row's
 * own failed retry that the core kept no record of.
 */
export function failureOf(
  entry: ModelStatusEntry | undefined,
  retryError: string,
): { reason: string; detail: string | null } | null {
  if (entry?.state === 'failed') {
    return { reason: entry.reason || 'The download failed', detail: entry.error };
  }
  if (retryError) return { reason: "The download didn't finish", detail: retryError };
  return null;
}

// A page event after every retry, so that each model list of the page reads
// the core's record of it.
const RETRIED_EVENT = 'qs:model-retried';

export const announceModelRetried = () => window.dispatchEvent(new Event(RETRIED_EVENT));

/** Follows the retries of the page; returns what stops following them. */
export function onModelRetried(callback: () => void): () => void {
  window.addEventListener(RETRIED_EVENT, callback);
  return () => window.removeEventListener(RETRIED_EVENT, callback);
}

export function ModelRetryButton({
  modelKey,
  lazy,
  onError,
}: {
  modelKey: ModelKey;
  /** A model that downloads on first use: the button starts it now. */
  lazy: boolean;
  onError: (text: string) => void;
}) {
  const retry = useCommand(core.retryModelDownload, {
    fallback: 'download failed',
    onFailure: onError,
  });
  const busy = retry.loading;
  return (
    <button
      type="button"
      disabled={busy}
      title={lazy ? 'Download it now (instead of waiting until first use)' : 'Retry download'}
      onClick={() => {
        onError('');
        void retry.run(modelKey).then(announceModelRetried);
      }}
      className="inline-flex items-center gap-1 rounded-full border border-brand-blue/30 bg-brand-blue/12 px-[9px] py-[3px] text-[11px] font-semibold text-brand-blue disabled:cursor-wait disabled:opacity-55"
    >
      <RefreshCw size={12} className={busy ? 'animate-spin' : ''} />
      {lazy ? 'Download now' : 'Retry'}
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
      : kind === 'skipped'
        ? `${entry.feature} — ${entry.reason}`
        : kind === 'lazy' || kind === 'first_use'
          ? `${entry.feature} — ready when you first use it`
          : `${entry.feature} — unavailable until this finishes`;
  const failure = failureOf(entry, error);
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
        {failure && <FailureReason reason={failure.reason} detail={failure.detail} />}
      </div>
      <ModelStatusChip kind={kind} />
      {retry && kind !== 'ready' && kind !== 'lazy' && (
        <ModelRetryButton modelKey={entry.key} lazy={kind === 'first_use'} onError={setError} />
      )}
    </div>
  );
}

const NO_ENTRIES: ModelStatusEntry[] = [];

/**
 * The model list: read at once, then again on every model event (a load that
 * starts or ends, of whichever model) and after every retry on the page;
 * `error` holds why the newest read failed. `onList` sees each answer.
 * Events during a read ask for one read after it rather than overtaking it:
 * while loads keep announcing themselves, answers still arrive.
 */
export function useModelList(onList?: (entries: ModelStatusEntry[]) => void): {
  entries: ModelStatusEntry[];
  error: string | null;
} {
  const { run, answer, error } = useCommand(core.getModelStatus, {
    log: 'get_model_status failed:',
    onAnswer: onList,
  });
  useEffect(() => {
    let live = true;
    let reading = false;
    let again = false;
    const read = () => {
      if (!live) return;
      if (reading) {
        again = true;
        return;
      }
      reading = true;
      void run().finally(() => {
        reading = false;
        if (again) {
          again = false;
          read();
        }
      });
    };
    read();
    const stopEvents = onModelEvent(read);
    const stopRetries = onModelRetried(read);
    return () => {
      live = false;
      void stopEvents.then((stop) => stop());
      stopRetries();
    };
  }, [run]);
  return { entries: answer ?? NO_ENTRIES, error };
}

/** The model list's entries, as `useModelList` reads them. */
export const useModelStatus = (onList?: (entries: ModelStatusEntry[]) => void) =>
  useModelList(onList).entries;
