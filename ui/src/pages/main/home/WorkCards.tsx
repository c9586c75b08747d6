// The cards of the work under way: an indexing run, the background summary
// worker, and folders scheduled for later.

import { useState, type ReactNode } from 'react';
import { ChevronRight, Clock, Layers, Pause, Play, Sparkles, Square } from 'lucide-react';
import * as core from '../../../api/commands';
import { useCommand } from '../../../api/useCommand';
import { formatCountdown } from '../../../lib/format';
import { appStore, useAppStore } from '../../pageStore';
import { ConfirmDialog } from '../frame/ConfirmDialog';
import { setIndexingPaused } from '../indexingPause';
import { useOptimisticToggle } from '../useOptimisticToggle';
import { ProgressCard } from './ProgressCard';
import { folderName } from './progressMath';
import { useEtaEstimate } from './useProgressHooks';
import { useNow } from '../../../lib/useNow';

function CardButton(props: {
  onClick: () => void;
  danger?: boolean;
  title?: string;
  children: ReactNode;
}) {
  const look = props.danger
    ? 'border-[rgba(239,68,68,0.2)] bg-[rgba(239,68,68,0.1)] text-[#EF4444]'
    : 'border-[var(--border-subtle)] bg-[var(--bg-hover)] text-[var(--text-secondary)]';
  return (
    <button
      type="button"
      title={props.title}
      onClick={props.onClick}
      className={`flex items-center gap-1 rounded-md border px-3 py-[5px] text-[11.5px] font-medium ${look}`}
    >
      {props.children}
    </button>
  );
}

const STAGE_TITLES: Record<string, string> = {
  discovering: 'Discovering files',
  extracting: 'Indexing files',
  embedding: 'Generating embeddings',
};

export function IndexingCard() {
  const progress = useAppStore((state) => state.indexingProgress);
  const [confirmStop, setConfirmStop] = useState(false);
  const [paused, togglePaused] = useOptimisticToggle(
    progress.stage === 'paused',
    setIndexingPaused,
  );
  const stop = useCommand(core.stopIndexing, { log: 'stop_indexing failed:' });
  const active = !paused && progress.stage !== 'idle' && progress.stage !== 'complete';
  const title = paused ? 'Paused' : (STAGE_TITLES[progress.stage] ?? 'Processing');
  const estimate = useEtaEstimate(progress.files_processed, progress.files_total, paused, active);
  const fromCore = progress.estimated_remaining_secs ?? 0;
  return (
    <>
      <ProgressCard
        icon={Layers}
        title={title}
        done={progress.files_processed}
        total={progress.files_total}
        isPaused={paused}
        isActive={active}
        subtitle={
          paused
            ? 'Indexing paused — click Resume to continue'
            : progress.current_file || `${title}…`
        }
        subtitleItalic={paused}
        etaSecs={fromCore > 0 ? fromCore : estimate}
        controls={
          <>
            <CardButton onClick={togglePaused}>
              {paused ? <Play size={11} /> : <Pause size={11} />}
              {paused ? 'Resume' : 'Pause'}
            </CardButton>
            <CardButton danger onClick={() => setConfirmStop(true)}>
              <Square size={11} />
              Stop
            </CardButton>
          </>
        }
      />
      {confirmStop && (
        <ConfirmDialog
          title="Stop indexing?"
          message="Progress so far is saved. Pending folders in the queue will also be cleared. You can resume any folder later from the Index tab."
          confirmLabel="Stop"
          confirmKind="danger"
          onConfirm={() => {
            setConfirmStop(false);
            void stop.run();
          }}
          onCancel={() => setConfirmStop(false)}
        />
      )}
    </>
  );
}

function summarySubtitle(summary: {
  stopped_by_user: boolean;
  paused_by_user: boolean;
  pause_reason: string | null;
  current: string | null;
}): string {
  if (summary.stopped_by_user) return 'Stopped by you — click Resume when you want to continue';
  if (summary.paused_by_user) return 'Paused by you';
  if (summary.pause_reason) return `Paused — ${summary.pause_reason.toLowerCase()}`;
  return summary.current || 'Preparing…';
}

export function SummaryCard() {
  const summary = useAppStore((state) => state.backgroundSummary)!;
  const interrupted = useAppStore((state) => state.summaryInterruptCount);
  const [held, toggleHeld] = useOptimisticToggle(
    summary.paused_by_user || summary.stopped_by_user,
    (pause) =>
      pause
        ? appStore.getState().pauseBackgroundSummary()
        : appStore.getState().resumeBackgroundSummary(),
  );
  const paused = held || Boolean(summary.pause_reason) || summary.stopped_by_user;
  const active = summary.enabled && !paused;
  const eta = useEtaEstimate(summary.done, summary.total, paused, active);
  const inFolder = Boolean(summary.current_folder_path);
  return (
    <ProgressCard
      icon={Sparkles}
      title={
        inFolder
          ? `Adding AI summaries — ${folderName(summary.current_folder_path!)}`
          : 'Adding AI summaries'
      }
      done={inFolder ? summary.current_folder_done : summary.done}
      total={inFolder ? summary.current_folder_total : summary.total}
      isPaused={paused}
      isActive={active}
      subtitle={summarySubtitle(summary)}
      subtitleItalic={paused}
      etaSecs={eta}
      headerPill={
        interrupted > 0 && (
          <span
            title="These files were mid-summary when the app last exited. Re-queued."
            className="rounded-full border border-[rgba(245,165,36,0.4)] bg-[rgba(245,165,36,0.14)] px-2 text-[10px] font-semibold text-[#F5A524]"
          >
            ⚡ Resuming {interrupted} interrupted
          </span>
        )
      }
      controls={
        <>
          <CardButton onClick={toggleHeld}>
            {held ? <Play size={11} /> : <Pause size={11} />}
            {held ? ' Resume' : ' Pause'}
          </CardButton>
          {!summary.stopped_by_user && (
            <CardButton
              danger
              title="Stop AI summaries until you click Resume. Survives app restart."
              onClick={() => void appStore.getState().stopBackgroundSummary()}
            >
              <Square size={11} />
              Stop
            </CardButton>
          )}
        </>
      }
    />
  );
}

const SCHEDULE_RERENDER_MS = 30_000;

/** The queue's folders that wait for a later start, earliest first. */
export function useScheduledFolders() {
  const queue = useAppStore((state) => state.indexQueue);
  const now = useNow(SCHEDULE_RERENDER_MS);
  return queue
    .filter((item) => item.status === 'pending' && (item.scheduled_at_ms ?? 0) > now)
    .sort((a, b) => a.scheduled_at_ms! - b.scheduled_at_ms!);
}

export function ScheduledFoldersCard() {
  const scheduled = useScheduledFolders();
  const next = scheduled[0];
  if (!next) return null;
  return (
    <button
      type="button"
      title="Open Index tab"
      onClick={() => appStore.getState().setActiveView('index')}
      className="animate-slide-up mb-6 flex w-full items-center gap-3 rounded-[var(--card-radius)] border border-[rgba(168,85,247,0.30)] bg-[var(--bg-secondary)] px-5 py-4 text-left hover:bg-[var(--bg-hover)]"
    >
      <span className="flex h-9 w-9 items-center justify-center rounded-lg bg-[rgba(168,85,247,0.12)]">
        <Clock size={16} color="#A855F7" />
      </span>
      <span className="flex-1">
        <span className="block text-[13px] font-semibold text-[var(--text-primary)]">
          Scheduled — {scheduled.length} {scheduled.length === 1 ? 'folder' : 'folders'}
        </span>
        <span className="block text-[12px] text-[var(--text-tertiary)]">
          Next: <span className="font-medium text-[var(--text-secondary)]">{next.name}</span> ·{' '}
          {formatCountdown(next.scheduled_at_ms!)}
        </span>
      </span>
      <ChevronRight size={16} color="var(--text-tertiary)" />
    </button>
  );
}
