// Which folders wait for indexing and which are done, in the order shown.

import type { FolderRow, IndexQueueItem } from '../../../api/types';

export interface FolderColumns {
  active: FolderRow | null;
  pending: FolderRow[];
  waiting: FolderRow[];
  indexed: FolderRow[];
}

function isUpNext(folder: FolderRow, queued: Set<string>): boolean {
  return (
    queued.has(folder.path) ||
    (!folder.last_scan && folder.file_count === 0) ||
    folder.indexing_in_progress ||
    (Boolean(folder.last_scan) && !folder.fully_indexed_at)
  );
}

export function folderColumns(folders: FolderRow[], queue: IndexQueueItem[]): FolderColumns {
  const byPath = new Map(folders.map((folder) => [folder.path, folder]));
  const queued = new Set(queue.map((item) => item.path));
  const activePath = queue.find((item) => item.status === 'active')?.path;
  const pending = queue
    .filter((item) => item.status === 'pending')
    .map((item) => byPath.get(item.path))
    .filter((folder): folder is FolderRow => folder !== undefined);
  const waiting = folders
    .filter((folder) => !queued.has(folder.path) && isUpNext(folder, queued))
    .sort((a, b) => a.path.localeCompare(b.path));
  return {
    active: (activePath && byPath.get(activePath)) || null,
    pending,
    waiting,
    indexed: folders.filter((folder) => !isUpNext(folder, queued)),
  };
}

const ERROR_TEXT_LIMIT = 120;

/** The toast for a refused index request. */
export function indexRefusalToast(error: unknown): { kind: 'warning' | 'error'; message: string } {
  const text = String(error);
  for (const [key, name] of [
    ['mode_blocked:gaming', 'Gaming'],
    ['mode_blocked:performance', 'Performance'],
  ])
    if (text.includes(key))
      return {
        kind: 'warning',
        message: `Indexing is paused (${name} mode). Switch back to Active to start.`,
      };
  return { kind: 'error', message: `Couldn't queue indexing: ${text.slice(0, ERROR_TEXT_LIMIT)}` };
}
