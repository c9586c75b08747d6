// One folder of the Index view with its controls: state and progress, queue
// place, pause, cancel or unqueue, (re-)index, priority, auto-update, the
// file-type breakdown, the AI-summary strip, the files whose text the index
// lacks, and removal.

import { useState } from 'react';
import type { DragControls } from 'framer-motion';
import {
  AlertTriangle,
  ChevronDown,
  ChevronRight,
  Clock,
  Flag,
  Folder,
  GripVertical,
  Pause,
  Play,
  RefreshCw,
  Trash2,
  X,
} from 'lucide-react';
import * as core from '../../../api/commands';
import { unreadFilesOf } from '../../../api/fetchers';
import type { FolderExtensionCount, FolderRow, IndexQueueItem } from '../../../api/types';
import { useCommand } from '../../../api/useCommand';
import { popoverPanelStyle } from '../../../components/popoverStyles';
import { usePopover } from '../../../components/usePopover';
import { formatBytes, formatCount } from '../../../lib/format';
import { useAppStore } from '../../pageStore';
import { setIndexingPaused } from '../indexingPause';
import { useOptimisticToggle } from '../useOptimisticToggle';
import {
  PRIORITIES,
  folderCardState,
  folderProgressText,
  isFresh,
  isPartial,
  priorityName,
  queueBadge,
  queuePlace,
  type FolderCardState,
  type QueueBadgeKind,
} from './folderCardState';
import { BRAND, tint } from '../../../lib/color';

const iconButton =
  'flex h-8 w-8 items-center justify-center rounded-lg text-[var(--text-tertiary)] hover:bg-[var(--bg-hover)]';

const BADGE_LOOKS: Record<QueueBadgeKind, { colour: string; fill: number; edge: number }> = {
  scheduled: { colour: '#A855F7', fill: 0.12, edge: 0.35 },
  paused: { colour: '#F59E0B', fill: 0.18, edge: 0.45 },
  indexing: { colour: BRAND, fill: 0.15, edge: 0.35 },
  pending: { colour: '#F59E0B', fill: 0.12, edge: 0.3 },
};

function Pill({
  colour,
  fill,
  edge,
  title,
  children,
}: {
  colour: string;
  fill: number;
  edge: number;
  title?: string;
  children: React.ReactNode;
}) {
  return (
    <span
      title={title}
      className="inline-flex items-center gap-1 rounded-full border px-2 py-px text-[10.5px] font-semibold"
      style={{
        color: colour,
        background: tint(colour, fill),
        borderColor: tint(colour, edge),
      }}
    >
      {children}
    </span>
  );
}

const BLOCKED_TITLES: Partial<Record<FolderCardState, string>> = {
  partial: 'Another task is running — Resume will be available when it finishes.',
  fresh: 'Another task is running — Index will be available when it finishes.',
  indexed: 'Another task is running — re-index will be available when it finishes.',
};

export function FolderActionButton(props: {
  state: FolderCardState;
  blocked: boolean;
  onReindex: () => void;
  onRemoveFromQueue: () => void;
  onCancelCurrent: () => void;
  hideReindex: boolean;
}) {
  const { state, blocked } = props;
  if (state === 'active' || state === 'pending')
    return (
      <button
        type="button"
        title={
          state === 'active'
            ? 'Cancel current — the next folder in the queue will start indexing'
            : 'Remove from queue'
        }
        onClick={state === 'active' ? props.onCancelCurrent : props.onRemoveFromQueue}
        className={`${iconButton} hover:bg-[rgba(239,68,68,0.10)] hover:text-[#EF4444]`}
      >
        <X size={14} />
      </button>
    );
  if (state === 'indexed' && props.hideReindex) return <span className="h-8 w-8" />;
  const cta = state !== 'indexed';
  const title = blocked
    ? BLOCKED_TITLES[state]
    : state === 'partial'
      ? 'Resume indexing this folder from where it stopped'
      : state === 'fresh'
        ? 'Index this folder for the first time'
        : 'Reindex folder';
  return (
    <button
      type="button"
      title={title}
      disabled={blocked}
      onClick={props.onReindex}
      className={`${cta ? 'flex h-8 w-8 items-center justify-center rounded-lg bg-brand-blue text-white hover:bg-brand-blue-hover' : iconButton} disabled:cursor-not-allowed disabled:opacity-40`}
      style={
        state === 'fresh' && !blocked ? { animation: 'fresh-cta-pulse 1.8s infinite' } : undefined
      }
    >
      {cta ? <Play size={13} /> : <RefreshCw size={14} />}
    </button>
  );
}

export function FolderSummaryStrip({ path }: { path: string }) {
  const summary = useAppStore((state) => state.backgroundSummary);
  if (
    !summary ||
    summary.current_folder_path !== path ||
    summary.stopped_by_user ||
    summary.paused_by_user ||
    summary.pause_reason ||
    summary.current_folder_total <= 0
  )
    return null;
  const done = summary.current_folder_done;
  const total = summary.current_folder_total;
  const percent = Math.min(100, Math.floor((done / total) * 100));
  return (
    <div className="border-t border-[var(--border-subtle)] px-5 py-2 text-[11px] text-[var(--text-secondary)]">
      <div className="mb-1 flex">
        <span className="flex-1 truncate">
          AI summaries{summary.current ? ` · ${summary.current}` : ''}
        </span>
        <span>
          {formatCount(done)} / {formatCount(total)} ({percent}%)
        </span>
      </div>
      <div className="h-1 overflow-hidden rounded-full bg-[var(--bg-hover)]">
        <div
          role="progressbar"
          aria-valuenow={percent}
          className="h-full transition-[width] duration-[240ms]"
          style={{
            width: `${percent}%`,
            background: `linear-gradient(90deg, #14B8A6, ${BRAND}, #A855F7)`,
          }}
        />
      </div>
    </div>
  );
}

const plural = (count: number, one: string) =>
  `${formatCount(count)} ${one}${count === 1 ? '' : 's'}`;

/**
 * The folder's files whose text the index lacks: those that could not be read,
 * each with its reason and a retry, and those held by name only.
 */
export function UnreadFilesStrip({
  folder,
  onRetry,
}: {
  folder: FolderRow;
  onRetry: (path: string) => void;
}) {
  // Cleared by a retry until the list is read again.
  const [retried, setRetried] = useState(false);
  const [open, setOpen] = useState(false);
  const unread = useCommand(unreadFilesOf, {
    log: 'Failed to load unread files:',
    send: [{ path: folder.path, last_scan: folder.last_scan, file_count: folder.file_count }],
    onAnswer: () => setRetried(false),
  }).answer;
  if (!unread) return null;
  const unreadable = retried ? [] : unread.unreadable;
  const nameOnly = unread.name_only.reduce((sum, row) => sum + row.file_count, 0);
  if (unreadable.length === 0 && nameOnly === 0) return null;
  const linkButton = 'font-semibold text-brand-blue hover:underline';
  return (
    <div className="flex flex-col gap-1 border-t border-[var(--border-subtle)] px-5 py-2 text-[11.5px] text-[var(--text-secondary)]">
      {unreadable.length > 0 && (
        <div role="status" className="flex items-center gap-2">
          <AlertTriangle size={13} color="#F59E0B" className="shrink-0" />
          <span className="flex-1">{plural(unreadable.length, 'file')} could not be read</span>
          <button
            type="button"
            aria-expanded={open}
            onClick={() => setOpen(!open)}
            className={linkButton}
          >
            {open ? 'Hide' : 'Show all'}
          </button>
          <button
            type="button"
            title="Read these files again"
            onClick={() => {
              setRetried(true);
              onRetry(folder.path);
            }}
            className={linkButton}
          >
            Retry
          </button>
        </div>
      )}
      {open && unreadable.length > 0 && (
        <ul aria-label="Files that could not be read" className="flex flex-col gap-0.5 pl-5">
          {unreadable.map((file) => (
            <li key={file.path} className="break-words">
              <span className="text-[var(--text-primary)]">{file.path}</span> — {file.reason}
            </li>
          ))}
        </ul>
      )}
      {nameOnly > 0 && (
        <p>
          {plural(nameOnly, 'file')} indexed by name only:{' '}
          {unread.name_only.map((row) => row.reason).join('; ')}
        </p>
      )}
    </div>
  );
}

const BREAKDOWN_ROWS = 15;

function Breakdown({ rows }: { rows: FolderExtensionCount[] | null }) {
  if (!rows) return <p className="px-5 pb-3 text-[11px] text-[var(--text-tertiary)]">Loading...</p>;
  return (
    <div className="grid grid-cols-3 gap-x-4 gap-y-0.5 px-5 pb-3 text-[11.5px] text-[var(--text-secondary)]">
      {['Extension', 'Files', 'Size'].map((header) => (
        <span key={header} className="text-[10px] uppercase text-[var(--text-tertiary)]">
          {header}
        </span>
      ))}
      {rows.slice(0, BREAKDOWN_ROWS).map((row) => (
        <div key={row.extension} className="contents">
          <span>.{row.extension}</span>
          <span>{formatCount(row.file_count)}</span>
          <span>{formatBytes(row.total_size_bytes)}</span>
        </div>
      ))}
      {rows.length > BREAKDOWN_ROWS && (
        <span className="col-span-3 text-[var(--text-tertiary)]">
          +{rows.length - BREAKDOWN_ROWS} more types
        </span>
      )}
    </div>
  );
}

function PriorityButton({ path, initial }: { path: string; initial: number }) {
  const [value, setValue] = useState(initial);
  const { close, open, panelPosition, panelRef, toggle, triggerRef } = usePopover({
    width: 110,
    maxHeight: 120,
  });
  const update = useCommand(core.updateFolderPriority, { log: 'Failed to update priority:' });
  const name = priorityName(value);
  const colour =
    name === 'High' ? '#EF4444' : name === 'Low' ? 'var(--text-tertiary)' : 'var(--text-secondary)';
  const choose = (next: number) => {
    setValue(next);
    close();
    void update.run(path, next);
  };
  return (
    <>
      <button
        ref={triggerRef}
        type="button"
        title={`Priority: ${name}`}
        onClick={toggle}
        className={iconButton}
        style={{ color: colour, opacity: name === 'Low' ? 0.5 : 1 }}
      >
        <Flag size={14} />
      </button>
      {open && (
        <div
          ref={panelRef}
          role="menu"
          style={{ ...popoverPanelStyle, ...panelPosition, padding: 4, minWidth: 110 }}
        >
          {PRIORITIES.map((priority) => (
            <button
              key={priority.name}
              type="button"
              role="menuitem"
              onClick={() => choose(priority.value)}
              className={`block w-full rounded-md px-2.5 py-1.5 text-left text-[12px] ${priority.name === name ? 'bg-[var(--bg-active)] font-bold' : ''}`}
              style={{ color: priority.colour }}
            >
              {priority.name}
            </button>
          ))}
        </div>
      )}
    </>
  );
}

function AutoUpdateButton({ on, onToggle }: { on: boolean; onToggle: () => void }) {
  return (
    <button
      type="button"
      title={
        on
          ? 'Auto-update is ON — the file watcher keeps this folder current. Click to disable.'
          : 'Auto-update is OFF for this folder. Click to enable.'
      }
      aria-label={on ? 'Disable auto-update' : 'Enable auto-update'}
      onClick={onToggle}
      className={iconButton}
    >
      {on ? <RefreshCw size={14} color="#22C55E" /> : <Clock size={14} />}
    </button>
  );
}

/** The pause pill of the folder being indexed, and the paused state it shows. */
function usePausePill(reported: boolean) {
  const [paused, toggle] = useOptimisticToggle(reported, setIndexingPaused);
  return {
    paused,
    pill: (
      <button
        type="button"
        title={paused ? 'Resume indexing' : 'Pause indexing'}
        aria-label={paused ? 'Resume' : 'Pause'}
        onClick={toggle}
        className="inline-flex h-[22px] items-center rounded-full border px-2 text-[10.5px] font-semibold"
        style={
          paused
            ? {
                color: '#22C55E',
                background: 'rgba(34,197,94,0.10)',
                borderColor: 'rgba(34,197,94,0.35)',
              }
            : {
                color: 'var(--text-secondary)',
                background: 'var(--bg-hover)',
                borderColor: 'var(--border-subtle)',
              }
        }
      >
        {paused ? <Play size={10} /> : <Pause size={10} />}
        {paused ? ' Resume' : ' Pause'}
      </button>
    ),
  };
}

export interface FolderCardProps {
  folder: FolderRow;
  queue: IndexQueueItem[];
  onReindex: (path: string) => void;
  onRetryUnreadable: (path: string) => void;
  onRemove: (path: string) => void;
  blocked: boolean;
  dragControls?: DragControls;
}

export function FolderCard({
  folder,
  queue,
  onReindex,
  onRetryUnreadable,
  onRemove,
  blocked,
  dragControls,
}: FolderCardProps) {
  const progress = useAppStore((state) => state.indexingProgress);
  const globalWatcher = useAppStore((state) => state.settings.watcher_enabled);
  const [watching, setWatching] = useState(folder.watcher_enabled !== false);
  const [breakdownOpen, setBreakdownOpen] = useState(false);
  const breakdownCounts = useCommand(core.getFolderExtensionBreakdown, {
    log: 'Failed to load breakdown:',
  });
  const breakdown = breakdownCounts.answer ?? null;
  const watch = useCommand(core.setFolderWatcherEnabled, {
    log: 'setFolderWatcherEnabled failed:',
    onFailure: (_error, [, enabled]) => setWatching(!enabled),
  });
  const unqueue = useCommand(core.removeFromIndexQueue, { log: 'removeFromIndexQueue failed:' });
  const cancelRun = useCommand(core.cancelActiveIndexing, { log: 'cancelActiveIndexing failed:' });
  const place = queuePlace(folder, queue);
  const state = folderCardState(folder, place);
  const active = state === 'active';
  const { paused, pill } = usePausePill(active && progress.stage === 'paused');
  const line = folderProgressText(folder, place, progress);
  const partial = isPartial(folder, place);
  const fresh = isFresh(folder);
  const showAutoUpdate = globalWatcher && !partial && !fresh;
  const autoUpdate = globalWatcher && watching;

  const toggleWatching = () => {
    const next = !watching;
    setWatching(next);
    void watch.run(folder.path, next);
  };

  const toggleBreakdown = () => {
    const open = !breakdownOpen;
    setBreakdownOpen(open);
    if (open && !breakdown) void breakdownCounts.run(folder.path);
  };

  const badge = place && queueBadge(place, paused);
  const badgeLook = badge && BADGE_LOOKS[badge.kind];

  return (
    <article
      aria-label={folder.path}
      className="min-h-[92px] rounded-[var(--card-radius)] border border-[var(--border-subtle)] bg-[var(--bg-secondary)] shadow-[var(--shadow-sm)]"
    >
      <div className="flex items-center gap-2 px-5 py-4">
        {dragControls && place?.entry.status === 'pending' ? (
          <span
            title="Drag to reorder · drag to the top to index next"
            aria-label="Drag to reorder"
            onPointerDown={(event) => dragControls.start(event)}
            className="flex h-8 w-[26px] shrink-0 cursor-grab touch-none items-center justify-center text-[var(--text-tertiary)]"
          >
            <GripVertical size={14} />
          </span>
        ) : (
          <span className="h-8 w-[26px] shrink-0" />
        )}
        <Folder size={16} color={BRAND} className="shrink-0" />
        <div className="min-w-0 flex-1">
          <p className="truncate text-[13px] font-semibold text-[var(--text-primary)]">
            {folder.path}
          </p>
          <div className="mt-1 flex flex-wrap items-center gap-1.5 text-[11.5px]">
            <span
              className={
                line.live
                  ? 'font-medium text-[var(--text-secondary)]'
                  : 'text-[var(--text-tertiary)]'
              }
            >
              {line.text}
            </span>
            {fresh && !place && (
              <Pill colour="#F59E0B" fill={0.12} edge={0.3}>
                0 indexed
              </Pill>
            )}
            {partial && (
              <Pill
                colour="#F59E0B"
                fill={0.12}
                edge={0.3}
                title={`Indexing was stopped — ${formatCount(folder.file_count)} files indexed so far. Click the Resume button to finish.`}
              >
                Partial
              </Pill>
            )}
            {badge && badgeLook && (
              <Pill {...badgeLook}>
                {badge.kind === 'scheduled' && <Clock size={10} />}
                {badge.kind === 'pending' && (
                  <span
                    className="h-[5px] w-[5px] rounded-full bg-[#F59E0B]"
                    style={{ animation: 'progress-card-pulse 1.6s infinite' }}
                  />
                )}
                {badge.text}
              </Pill>
            )}
            {active && pill}
            <button
              type="button"
              title="Show file type breakdown"
              aria-expanded={breakdownOpen}
              onClick={toggleBreakdown}
              className="text-[var(--text-tertiary)]"
            >
              {breakdownOpen ? <ChevronDown size={13} /> : <ChevronRight size={13} />}
            </button>
          </div>
        </div>
        <div className="flex shrink-0 items-center gap-1">
          <PriorityButton path={folder.path} initial={folder.priority} />
          {showAutoUpdate && <AutoUpdateButton on={autoUpdate} onToggle={toggleWatching} />}
          <FolderActionButton
            state={state}
            blocked={blocked}
            hideReindex={showAutoUpdate && autoUpdate}
            onReindex={() => onReindex(folder.path)}
            onRemoveFromQueue={() => void unqueue.run(folder.path)}
            onCancelCurrent={() => void cancelRun.run()}
          />
          <button
            type="button"
            title="Remove folder from index"
            aria-label={`Remove ${folder.path}`}
            onClick={() => onRemove(folder.path)}
            className={`${iconButton} hover:text-[#EF4444]`}
          >
            <Trash2 size={14} />
          </button>
        </div>
      </div>
      {folder.fully_indexed_at && <FolderSummaryStrip path={folder.path} />}
      {folder.last_scan && <UnreadFilesStrip folder={folder} onRetry={onRetryUnreadable} />}
      {breakdownOpen && <Breakdown rows={breakdown} />}
    </article>
  );
}
