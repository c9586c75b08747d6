// What Home considers the library's state and the work under way.

import type { AppMode, BackgroundSummaryState, IndexingProgress, Stats } from '../../../api/types';

const NOT_INDEXING = new Set(['idle', 'complete', 'error', 'stopped']);

export const isIndexingStage = (stage: string) => !NOT_INDEXING.has(stage);

export const isLibraryEmpty = (stats: Stats | null, folderCount: number) =>
  (stats?.file_count ?? 0) === 0 && folderCount === 0;

export type CurrentWork = 'indexing' | 'summarising' | null;

export function currentWork(
  appMode: AppMode | null,
  progress: IndexingProgress,
  summary: BackgroundSummaryState | null,
): CurrentWork {
  if (appMode === 'performance' || appMode === 'gaming') return null;
  if (isIndexingStage(progress.stage)) return 'indexing';
  if (summary?.enabled && (summary.total > summary.done || summary.current)) return 'summarising';
  return null;
}
