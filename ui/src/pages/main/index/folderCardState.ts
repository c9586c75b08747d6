// What a folder card shows: its state, its queue badge and its progress text,
// derived from the folder row, the index queue and the indexing progress.

import type { FolderRow, IndexingProgress, IndexQueueItem } from '../../../api/types';
import { formatCount, formatPlannedTime } from '../../../lib/format';

export type FolderCardState = 'active' | 'pending' | 'partial' | 'fresh' | 'indexed';

export interface QueuePlace {
  entry: IndexQueueItem;
  /** 1-based; the active entry counts. */
  position: number;
  length: number;
}

export function queuePlace(folder: FolderRow, queue: IndexQueueItem[]): QueuePlace | null {
  const index = queue.findIndex((item) => item.path === folder.path);
  return index < 0 ? null : { entry: queue[index]!, position: index + 1, length: queue.length };
}

export const isFresh = (folder: FolderRow) => !folder.last_scan && folder.file_count === 0;

export const isPartial = (folder: FolderRow, place: QueuePlace | null) =>
  Boolean(folder.last_scan) && !folder.fully_indexed_at && !folder.indexing_in_progress && !place;

export function folderCardState(folder: FolderRow, place: QueuePlace | null): FolderCardState {
  if (place?.entry.status === 'active') return 'active';
  if (place?.entry.status === 'pending') return 'pending';
  if (isPartial(folder, place)) return 'partial';
  if (isFresh(folder)) return 'fresh';
  return 'indexed';
}

export type QueueBadgeKind = 'scheduled' | 'paused' | 'indexing' | 'pending';

export function queueBadge(
  place: QueuePlace,
  paused: boolean,
  now = Date.now(),
): { kind: QueueBadgeKind; text: string } {
  const { entry } = place;
  const at = entry.scheduled_at_ms;
  if (entry.status === 'pending' && at !== null && at > now)
    return { kind: 'scheduled', text: `Scheduled · ${formatPlannedTime(at, now)}` };
  const prefix = place.length > 1 ? `${place.position} of ${place.length} · ` : '';
  if (entry.status === 'active')
    return paused
      ? { kind: 'paused', text: `${prefix}Paused` }
      : { kind: 'indexing', text: `${prefix}Indexing now` };
  return { kind: 'pending', text: `${prefix}Pending` };
}

/** "1,500 / 6,000 files (25%)" while the folder is being indexed, else its count and scan date. */
export function folderProgressText(
  folder: FolderRow,
  place: QueuePlace | null,
  progress: IndexingProgress,
): { text: string; live: boolean } {
  const { stage, files_processed: done, files_total: total } = progress;
  if (place?.entry.status === 'active' && stage !== 'idle' && stage !== 'complete' && total > 0)
    return {
      text: `${formatCount(done)} / ${formatCount(total)} files (${Math.floor((done / total) * 100)}%)`,
      live: true,
    };
  const scanned = folder.last_scan
    ? new Date(folder.last_scan.replace(' ', 'T')).toLocaleDateString()
    : 'Not scanned';
  return { text: `${folder.file_count} files · ${scanned}`, live: false };
}

export const PRIORITIES = [
  { name: 'High', value: 1, colour: '#EF4444' },
  { name: 'Normal', value: 0, colour: 'var(--text-primary)' },
  { name: 'Low', value: -1, colour: 'var(--text-tertiary)' },
] as const;

export const priorityName = (value: number) =>
  value === 1 ? 'High' : value === -1 ? 'Low' : 'Normal';
