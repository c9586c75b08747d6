// The filter bar's rules without the drawing: file-type categories, date
// presets and labels, size and number parsing, metadata and exclusion
// values, and the key whose change re-runs a committed search.

import type { ExtensionCount, SearchFilters } from '../../api/types';
import { formatFilterSize } from '../../lib/format';

// ---- File types --------------------------------------------------------------

export interface TypeCategory {
  value: string;
  label: string;
  extensions: readonly string[];
  color: string;
}

export const typeCategories: readonly TypeCategory[] = [
  {
    value: '_cat:documents',
    label: 'Documents',
    extensions: 'pdf docx doc xlsx xls pptx ppt odt ods odp txt md rtf csv epub'.split(' '),
    color: '#EF4444',
  },
  {
    value: '_cat:code',
    label: 'Code',
    extensions:
      'py js ts tsx jsx rs go java c cpp cs rb php swift kt html css json yaml yml sh sql'.split(
        ' ',
      ),
    color: '#3B82F6',
  },
  {
    value: '_cat:images',
    label: 'Images',
    extensions: 'jpg jpeg png gif bmp svg webp tiff heic'.split(' '),
    color: '#22C55E',
  },
  {
    value: '_cat:audio',
    label: 'Audio',
    extensions: 'mp3 flac wav aac ogg wma m4a opus'.split(' '),
    color: '#8B5CF6',
  },
  {
    value: '_cat:video',
    label: 'Video',
    extensions: 'mp4 mkv avi mov wmv webm flv'.split(' '),
    color: '#EC4899',
  },
  { value: '_cat:email', label: 'Email', extensions: ['eml'], color: '#14B8A6' },
];

const categoryByValue = new Map(typeCategories.map((category) => [category.value, category]));

/** What the type picker shows ticked: whole categories, then the types no ticked category covers. */
export function shownTypeSelection(fileTypes: string[]): string[] {
  const full = typeCategories.filter((category) =>
    category.extensions.every((extension) => fileTypes.includes(extension)),
  );
  const covered = new Set(full.flatMap((category) => category.extensions));
  return [
    ...full.map((category) => category.value),
    ...fileTypes.filter((type) => !covered.has(type)),
  ];
}

/** The picker's choice as `fileTypes`: categories expanded, one leading dot dropped, no repeats. */
export function fileTypesFromSelection(selection: string[]): string[] {
  const types = selection.flatMap((value) => {
    const category = categoryByValue.get(value);
    return category ? [...category.extensions] : [value.replace(/^\./, '')];
  });
  return [...new Set(types)];
}

export interface TypeOption {
  value: string;
  label: string;
  section: string;
  color?: string;
  count?: number;
  suggested: boolean;
}

const SPECIFIC_EXTENSIONS = 30;

export function typeOptions(counts: ExtensionCount[], suggested: string[]): TypeOption[] {
  const countOf = new Map(counts.map((entry) => [entry.extension, entry.count]));
  const categories = typeCategories.map((category): TypeOption => {
    const total = category.extensions.reduce((sum, ext) => sum + (countOf.get(ext) ?? 0), 0);
    return {
      value: category.value,
      label: category.label,
      section: 'Categories',
      color: category.color,
      count: total > 0 ? total : undefined,
      suggested: category.extensions.some((extension) => suggested.includes(extension)),
    };
  });
  const specific = counts.slice(0, SPECIFIC_EXTENSIONS).map((entry): TypeOption => ({
    value: entry.extension,
    label: `.${entry.extension}`,
    section: 'Specific extensions',
    count: entry.count,
    suggested: suggested.includes(entry.extension),
  }));
  return [...categories, ...specific];
}

export const countedWord = (count: number, word: string) =>
  `${count} ${word}${count === 1 ? '' : 's'}`;

/** The last component of a folder path; the whole path when that is empty. */
export function folderName(path: string): string {
  const last = path.replace(/\\/g, '/').split('/').pop();
  return last || path;
}

// ---- Dates -----------------------------------------------------------------------

export type DateField = SearchFilters['dateField'];

export interface DateRange {
  dateFrom: string | null;
  dateTo: string | null;
}

const startOfDay = (day: Date) =>
  new Date(day.getFullYear(), day.getMonth(), day.getDate(), 0, 0, 0, 0);
const endOfDay = (day: Date) =>
  new Date(day.getFullYear(), day.getMonth(), day.getDate(), 23, 59, 59, 999);
const daysBefore = (day: Date, days: number) =>
  new Date(day.getFullYear(), day.getMonth(), day.getDate() - days);

export const datePresets = [
  'Today',
  'Yesterday',
  'Last 7 days',
  'Last 30 days',
  'Last 90 days',
  'This year',
] as const;
export type DatePreset = (typeof datePresets)[number];

/** The bounds of a preset in local time at `now`. */
export function datePresetRange(preset: DatePreset, now = new Date()): DateRange {
  const range = (from: Date, to: Date) => ({
    dateFrom: from.toISOString(),
    dateTo: to.toISOString(),
  });
  switch (preset) {
    case 'Today':
      return range(startOfDay(now), endOfDay(now));
    case 'Yesterday': {
      const yesterday = daysBefore(now, 1);
      return range(startOfDay(yesterday), endOfDay(yesterday));
    }
    case 'Last 7 days':
      return range(daysBefore(now, 7), endOfDay(now));
    case 'Last 30 days':
      return range(daysBefore(now, 30), endOfDay(now));
    case 'Last 90 days':
      return range(daysBefore(now, 90), endOfDay(now));
    case 'This year':
      return range(new Date(now.getFullYear(), 0, 1), endOfDay(now));
  }
}

const twoDigits = (value: number) => String(value).padStart(2, '0');

/** The local calendar date of an instant, "2024-05-01"; empty for none. */
export function localDate(iso: string | null): string {
  if (!iso) return '';
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return '';
  return `${date.getFullYear()}-${twoDigits(date.getMonth() + 1)}-${twoDigits(date.getDate())}`;
}

/** A date input's "YYYY-MM-DD" as the start or end of that local day; null when empty. */
export function boundOfDay(value: string, end: boolean): string | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
  if (!match) return null;
  const day = new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]));
  return (end ? endOfDay(day) : startOfDay(day)).toISOString();
}

const fieldSuffix = (field: DateField) => (field === 'modified' ? '' : ` (${field})`);

/** The date button's text; `joinSameDay` gives one date when both bounds fall on one day. */
export function dateLabel(range: DateRange, field: DateField, joinSameDay: boolean): string | null {
  const from = localDate(range.dateFrom);
  const to = localDate(range.dateTo);
  let text: string;
  if (from && to) text = joinSameDay && from === to ? from : `${from} → ${to}`;
  else if (from) text = `Since ${from}`;
  else if (to) text = `Until ${to}`;
  else return null;
  return text + fieldSuffix(field);
}

// ---- Sizes and numbers --------------------------------------------------------------

export const KB = 1024;
export const MB = 1024 * KB;

export const sizePresets: readonly { label: string; min: number | null; max: number | null }[] = [
  { label: 'Tiny (< 10 KB)', min: null, max: 10 * KB },
  { label: 'Small (< 1 MB)', min: null, max: MB },
  { label: 'Medium (1–50 MB)', min: MB, max: 50 * MB },
  { label: 'Large (50–500 MB)', min: 50 * MB, max: 500 * MB },
  { label: 'Huge (> 500 MB)', min: 500 * MB, max: null },
];

/** Typed megabytes as bytes; nothing for text that is no positive finite number. */
export function bytesFromMegabytes(text: string): number | null {
  if (!text.trim()) return null;
  const value = Number(text);
  if (!Number.isFinite(value) || value <= 0) return null;
  return Math.round(value * MB);
}

export const megabytesText = (bytes: number | null) => (bytes === null ? '' : String(bytes / MB));

/** The size button's text, or null without bounds. */
export function sizeLabel(
  min: number | null,
  max: number | null,
  separator = ' – ',
): string | null {
  if (min !== null && max !== null)
    return `${formatFilterSize(min)}${separator}${formatFilterSize(max)}`;
  if (max !== null) return `< ${formatFilterSize(max)}`;
  if (min !== null) return `> ${formatFilterSize(min)}`;
  return null;
}

/** A whole number from the text's leading digits (sign allowed); null when there are none. */
export function wholeNumber(text: string): number | null {
  if (!text.trim()) return null;
  const value = parseInt(text, 10);
  return Number.isNaN(value) ? null : value;
}

// ---- Metadata ------------------------------------------------------------------------

export const metadataFields = [
  'camera',
  'hasGps',
  'artist',
  'album',
  'yearFrom',
  'yearTo',
  'author',
  'pageCountMin',
  'pageCountMax',
  'hasOcr',
] as const;
export type MetadataField = (typeof metadataFields)[number];
export type MetadataValues = Pick<SearchFilters, MetadataField>;

export const metadataOf = (filters: SearchFilters): MetadataValues =>
  Object.fromEntries(metadataFields.map((field) => [field, filters[field]])) as MetadataValues;

export const emptyMetadata = (): MetadataValues =>
  Object.fromEntries(metadataFields.map((field) => [field, null])) as MetadataValues;

export function metadataActive(values: MetadataValues): boolean {
  return metadataFields.some((field) => {
    const value = values[field];
    return typeof value === 'string' ? value !== '' : value !== null;
  });
}

// ---- Exclusions ---------------------------------------------------------------------------

export const excludePatternsFromText = (text: string) =>
  text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '');

// ---- Re-search -------------------------------------------------------------------------------

/** Every field but the mode: a change of this key re-runs a committed search. */
export function filterKey(filters: SearchFilters): string {
  const { mode: _mode, ...rest } = filters;
  return JSON.stringify(rest);
}
