// Constants shared by the pages: the filters a search starts from and the
// display names of app modes and background tasks.

import type { AppMode, SearchFilters, TaskKind } from '../api/types';

/** Never changed in place: the store hands out copies (`freshSearchFilters`). */
export const defaultSearchFilters: Readonly<SearchFilters> = Object.freeze({
  mode: 'hybrid',
  scope: null,
  scopes: [],
  fileTypes: [],
  excludePatterns: [],
  dateFrom: null,
  dateTo: null,
  dateField: 'modified',
  sizeMin: null,
  sizeMax: null,
  camera: null,
  hasGps: null,
  artist: null,
  album: null,
  yearFrom: null,
  yearTo: null,
  author: null,
  pageCountMin: null,
  pageCountMax: null,
  hasOcr: null,
});

export function freshSearchFilters(): SearchFilters {
  return structuredClone(defaultSearchFilters) as SearchFilters;
}

export const appModeLabels: Readonly<Record<AppMode, string>> = {
  active: 'Active',
  performance: 'Performance',
  gaming: 'Gaming',
};

export const backgroundTaskLabels: Readonly<Record<TaskKind, string>> = {
  backfill_captions: 'Add AI captions',
  reindex_scanned_pdfs: 'Re-index scanned PDFs',
  scrub_blip_artifacts: 'Clean AI image captions',
  find_duplicates: 'Find duplicates',
  model_reload: 'Model reload',
  regenerate_summaries: 'Regenerate AI summaries',
};

export function isAppMode(value: unknown): value is AppMode {
  return value === 'active' || value === 'performance' || value === 'gaming';
}
