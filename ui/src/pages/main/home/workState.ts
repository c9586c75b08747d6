// What Home considers the library's state and the work under way.

import type {
  AppMode,
  BackgroundSummaryState,
  IndexQueueItem,
  IndexingProgress,
  Stats,
} from '../../../api/types';

const NOT_INDEXING = new Set(['idle', 'complete', 'error', 'stopped']);

export const isIndexingStage = (stage: string) => !NOT_INDEXING.has(stage);

/**
 * Whether indexing is under way: its last record says so, or the queue holds
 * the folder being indexed (whose records this window may not have heard yet).
 */
export const isIndexing = (progress: IndexingProgress, queue: IndexQueueItem[]) =>
  isIndexingStage(progress.stage) || queue.some((entry) => entry.status === 'active');

export const isLibraryEmpty = (stats: Stats | null, folderCount: number) =>
  (stats?.file_count ?? 0) === 0 && folderCount === 0;

export type CurrentWork = 'indexing' | 'summarising' | null;

export function currentWork(
  appMode: AppMode | null,
  progress: IndexingProgress,
  queue: IndexQueueItem[],
  summary: BackgroundSummaryState | null,
): CurrentWork {
  if (appMode === 'performance' || appMode === 'gaming') return null;
  if (isIndexing(progress, queue)) return 'indexing';
  if (summary?.enabled && (summary.total > summary.done || summary.current)) return 'summarising';
  return null;
}
