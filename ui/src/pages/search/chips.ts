// The removable chips of the active filters: label, colour and what their
// removal resets, in the order they are shown.

import type { SearchFilters } from '../../api/types';
import { formatCompactSize } from '../../lib/format';
import { dateLabel, folderName } from './filterRules';
import { BRAND } from '../../lib/color';

export interface FilterChip {
  key: string;
  label: string;
  color: string;
  reset: Partial<SearchFilters>;
}

const META = '#A78BFA';

/** Up to `shown` names joined by ", "; beyond that the first two and " +" the others. */
function listText(names: string[], shown: number): string {
  if (names.length <= shown) return names.join(', ');
  return `${names.slice(0, 2).join(', ')} +${names.length - 2}`;
}

const hasText = (value: string | null) => value !== null && value !== '';

function rangeText<T>(from: T | null, to: T | null, show: (value: T) => string) {
  if (from !== null && to !== null) return `${show(from)}–${show(to)}`;
  return from !== null ? `Since ${show(from)}` : `Until ${show(to as T)}`;
}

export function filterChips(filters: SearchFilters): FilterChip[] {
  const chips: FilterChip[] = [];
  const add = (key: string, label: string, color: string, reset: Partial<SearchFilters>) =>
    chips.push({ key, label, color, reset });

  if (filters.fileTypes.length > 0) {
    const label = listText(
      filters.fileTypes.map((type) => `.${type}`),
      3,
    );
    add('fileTypes', label, '#EF4444', { fileTypes: [] });
  }
  if (filters.scopes.length > 0) {
    add('scopes', `📁 ${listText(filters.scopes.map(folderName), 2)}`, '#4ECDC4', { scopes: [] });
  } else if (filters.scope) {
    add('scope', `📁 ${folderName(filters.scope)}`, '#4ECDC4', { scope: null });
  }
  const date = dateLabel(filters, filters.dateField, false);
  if (date) add('date', date, BRAND, { dateFrom: null, dateTo: null });
  if (filters.sizeMin !== null || filters.sizeMax !== null) {
    const { sizeMin: min, sizeMax: max } = filters;
    const label =
      min !== null && max !== null
        ? `${formatCompactSize(min)}–${formatCompactSize(max)}`
        : max !== null
          ? `< ${formatCompactSize(max)}`
          : `> ${formatCompactSize(min)}`;
    add('size', label, '#22C55E', { sizeMin: null, sizeMax: null });
  }
  if (hasText(filters.camera)) add('camera', `📷 ${filters.camera}`, META, { camera: null });
  if (filters.hasGps) {
    add('gps', `${filters.hasGps === 'yes' ? 'Has' : 'No'} GPS`, META, { hasGps: null });
  }
  if (hasText(filters.artist)) add('artist', `🎤 ${filters.artist}`, META, { artist: null });
  if (hasText(filters.album)) add('album', `💿 ${filters.album}`, META, { album: null });
  if (filters.yearFrom !== null || filters.yearTo !== null) {
    add('year', rangeText(filters.yearFrom, filters.yearTo, String), META, {
      yearFrom: null,
      yearTo: null,
    });
  }
  if (hasText(filters.author)) add('author', `✍ ${filters.author}`, META, { author: null });
  if (filters.pageCountMin !== null || filters.pageCountMax !== null) {
    const { pageCountMin: min, pageCountMax: max } = filters;
    const label =
      min !== null && max !== null
        ? `${min}–${max} pages`
        : min === null
          ? `< ${max} pages`
          : `> ${min} pages`;
    add('pages', label, META, { pageCountMin: null, pageCountMax: null });
  }
  if (filters.hasOcr) {
    add('ocr', `${filters.hasOcr === 'yes' ? 'Has' : 'No'} OCR`, META, { hasOcr: null });
  }
  if (filters.excludePatterns.length > 0) {
    add('exclude', `⊘ ${filters.excludePatterns.length} excluded`, '#EF4444', {
      excludePatterns: [],
    });
  }
  return chips;
}
