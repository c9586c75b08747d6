// The result list's rules without the drawing: which rows are on hand,
// their client-side order, the selection that follows a file, preview pins,
// find-similar rows, and the texts and colours of a row.

import type { SearchResult, SimilarFile } from '../../api/types';
import type { PinnedDoc } from '../../store/types';

export type SortKey = 'relevance' | 'date' | 'size' | 'name' | 'indexed';
export type SortDirection = 'asc' | 'desc';

// ---- Rows on hand ----------------------------------------------------------

export interface RowsInput {
  query: string;
  committed: boolean;
  running: boolean;
  results: SearchResult[];
}

/**
 * The rows to show and the new memory of the last rows shown: while a new
 * submission runs with nothing yet, the previous rows stay on screen.
 */
const NO_ROWS: SearchResult[] = [];

export function rowsOnHand(
  input: RowsInput,
  memory: SearchResult[],
): { rows: SearchResult[]; memory: SearchResult[] } {
  if (!input.query.trim() || (!input.committed && !input.running)) {
    return { rows: NO_ROWS, memory: NO_ROWS };
  }
  if (input.running && input.results.length === 0) return { rows: memory, memory };
  return { rows: input.results, memory: input.results };
}

// ---- Ordering --------------------------------------------------------------

const time = (text: string) => {
  const value = new Date(text).getTime();
  return Number.isNaN(value) ? 0 : value;
};

const collator = new Intl.Collator();

const comparers: Record<
  Exclude<SortKey, 'relevance'>,
  (a: SearchResult, b: SearchResult) => number
> = {
  date: (a, b) => time(a.modified_at) - time(b.modified_at),
  size: (a, b) => a.size_bytes - b.size_bytes,
  name: (a, b) => collator.compare(a.filename, b.filename),
  // The record carries no indexing time; the modification time stands in.
  indexed: (a, b) => time(a.modified_at) - time(b.modified_at),
};

/** A sorted copy (ties keep the core's order); relevance keeps the rows as they are. */
export function orderRows(rows: SearchResult[], key: SortKey, direction: SortDirection) {
  if (key === 'relevance' || !(key in comparers)) return rows;
  const compare = comparers[key];
  const sign = direction === 'asc' ? 1 : -1;
  return rows
    .map((row, position) => ({ row, position }))
    .sort((a, b) => sign * compare(a.row, b.row) || a.position - b.position)
    .map(({ row }) => row);
}

// ---- Selection ---------------------------------------------------------------

export interface Selection {
  index: number;
  rememberedFileId: number | null;
}

/**
 * The selection follows the file the user chose (by click or ↑/↓) wherever
 * the rows put it; without one it stays on its row, the first of a new list.
 */
export function followSelection(rows: SearchResult[], selection: Selection): Selection {
  if (rows.length === 0) return { index: selection.index, rememberedFileId: null };
  const { rememberedFileId, index } = selection;
  // Nothing chosen: the selection stays where it is, the top row of a new list.
  if (rememberedFileId === null) {
    return index < rows.length ? selection : { index: 0, rememberedFileId: null };
  }
  const found = rows.findIndex((row) => row.file_id === rememberedFileId);
  if (found >= 0) return found === index ? selection : { index: found, rememberedFileId };
  return { index: Math.min(index, rows.length - 1), rememberedFileId: null };
}

/**
 * The rows once the full answer replaces the quick one under a row the user
 * moved to: the rows from the top to that one stay as they were, and the
 * rest of the full answer follows in its order. Without kept rows, the full
 * answer as it is.
 */
export function keepRowsAbove(kept: SearchResult[], rows: SearchResult[]): SearchResult[] {
  if (kept.length === 0) return rows;
  const keptFiles = new Set(kept.map((row) => row.file_id));
  return [...kept, ...rows.filter((row) => !keptFiles.has(row.file_id))];
}

/** ↑/↓: one row up or down, kept within the rows (0 for no rows). */
export function stepSelection(index: number, step: 1 | -1, rowCount: number): number {
  if (rowCount === 0) return 0;
  return Math.min(rowCount - 1, Math.max(0, index + step));
}

// ---- Pins ------------------------------------------------------------------------

export const MAX_PINS = 10;

export interface Pins {
  pins: SearchResult[];
  active: number;
}

const sameRow = (a: SearchResult, b: SearchResult) =>
  a.file_id === b.file_id && a.chunk_index === b.chunk_index;

const clampActive = (active: number, count: number) => Math.max(0, Math.min(active, count - 1));

/** Ctrl+click: removes the row's pin, or adds one at the end while fewer than ten exist. */
export function togglePin({ pins, active }: Pins, row: SearchResult): Pins {
  if (pins.some((pin) => sameRow(pin, row))) {
    const rest = pins.filter((pin) => !sameRow(pin, row));
    return { pins: rest, active: clampActive(active, rest.length) };
  }
  if (pins.length >= MAX_PINS) return { pins, active };
  return { pins: [...pins, row], active };
}

export function removePin({ pins, active }: Pins, position: number): Pins {
  const rest = pins.filter((_, index) => index !== position);
  return { pins: rest, active: clampActive(active, rest.length) };
}

/** A plain click: its pin becomes the active tab, or, when it has none, every pin goes. */
export function pinsAfterPlainClick(state: Pins, row: SearchResult): Pins {
  if (state.pins.length === 0) return state;
  const position = state.pins.findIndex((pin) => pin.file_id === row.file_id);
  return position >= 0 ? { pins: state.pins, active: position } : { pins: [], active: 0 };
}

export const activePin = ({ pins, active }: Pins) => pins[active] ?? pins[0];

// ---- Find similar -------------------------------------------------------------------

/** The clicked row as the source (when on hand), then the similar files as rows of their own. */
export function similarRows(source: SearchResult | undefined, hits: SimilarFile[]): SearchResult[] {
  return [
    ...(source ? [{ ...source, match_type: 'source' }] : []),
    ...hits.map((hit): SearchResult => ({
      file_id: hit.file_id,
      file_path: hit.file_path,
      filename: hit.filename,
      extension: hit.extension,
      chunk_text: hit.chunk_text ?? '',
      chunk_index: 0,
      relevance: 'medium',
      score: hit.score,
      modified_at: hit.modified_at,
      size_bytes: hit.size_bytes,
      match_type: hit.match_type ?? 'similar',
      matching_chunk_count: 1,
      source_location: null,
      matching_locations: [],
    })),
  ];
}

// ---- Texts of a row ------------------------------------------------------------------

/** The parent folder, shortened to its first two and last two parts when long. */
export function folderText(path: string): string {
  const parts = path.replace(/\\/g, '/').split('/');
  if (parts.length <= 3) return parts.slice(0, -1).join('/');
  const parent = parts.slice(0, -1);
  const joined = parent.join('/');
  if (joined.length <= 50) return joined;
  return `${parent.slice(0, 2).join('/')}/.../${parent.slice(-2).join('/')}`;
}

export interface SnippetPiece {
  text: string;
  hit: boolean;
}

const escapePattern = (word: string) => word.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/**
 * A pattern that finds the words, with `wholeWords` only where no letter or
 * digit touches them ("the" not inside "their"); one capture group.
 */
export function wordsPattern(words: string[], wholeWords: boolean, flags = 'giu'): RegExp {
  const alternatives = words.map(escapePattern).join('|');
  return new RegExp(
    wholeWords ? `(?<![\\p{L}\\p{N}])(${alternatives})(?![\\p{L}\\p{N}])` : `(${alternatives})`,
    flags,
  );
}

/**
 * The snippet cut at every occurrence of a query word of three or more
 * letters; the preview marks whole words only.
 */
export function highlightPieces(
  snippet: string,
  query: string,
  { wholeWords = false }: { wholeWords?: boolean } = {},
): SnippetPiece[] {
  const words = query
    .toLowerCase()
    .split(/\s+/)
    .filter((word) => word.length >= 3);
  if (words.length === 0) return [{ text: snippet, hit: false }];
  try {
    const pattern = wordsPattern(words, wholeWords);
    return snippet
      .split(pattern)
      .filter((piece) => piece !== '')
      .map((piece) => ({ text: piece, hit: words.includes(piece.toLowerCase()) }));
  } catch {
    return [{ text: snippet, hit: false }];
  }
}

/**
 * What a row shows as its snippet: a file-name hit's text starts with a
 * "File: /full/path" line that the row's own lines already show.
 */
export function snippetText(row: Pick<SearchResult, 'chunk_text' | 'file_path'>): string {
  const text = row.chunk_text ?? '';
  if (!text.startsWith('File: ')) return text;
  const end = text.indexOf('\n');
  const firstLine = end < 0 ? text : text.slice(0, end);
  return firstLine.trim() === `File: ${row.file_path}` || end < 0
    ? text.slice(firstLine.length).trimStart()
    : text;
}

/** A key for each row, unique also when the core lists one chunk twice. */
export function rowKeys(rows: SearchResult[]): string[] {
  const seen = new Map<string, number>();
  return rows.map((row) => {
    const base = `${row.file_id}:${row.chunk_index}:${row.match_type === 'source' ? 's' : ''}`;
    const count = seen.get(base) ?? 0;
    seen.set(base, count + 1);
    return count === 0 ? base : `${base}#${count}`;
  });
}

/** "+1 more section", "+2 more sections"; nothing for a single match. */
export function moreSectionsText(matchingChunkCount: number): string | null {
  if (matchingChunkCount <= 1) return null;
  const more = matchingChunkCount - 1;
  return `+${more} more section${matchingChunkCount > 2 ? 's' : ''}`;
}

const bareExtension = (extension: string) => extension.replace(/^\./, '').toLowerCase();

const EXTENSION_COLORS: readonly [string, readonly string[]][] = [
  ['#EF4444', ['pdf', 'java', 'yaml', 'yml']],
  ['#3B82F6', ['docx', 'doc', 'py', 'ts', 'tsx', 'css']],
  ['#22C55E', ['xlsx', 'xls', 'csv', 'sh', 'jpg', 'jpeg', 'png', 'gif', 'bmp', 'webp', 'tiff']],
  ['#F59E0B', ['pptx', 'ppt', 'js', 'jsx', 'json', 'svg']],
  ['#9CA3AF', ['txt', 'md', 'rtf', 'toml']],
  ['#8B5CF6', ['epub', 'sql', 'mp3', 'wav', 'flac', 'aac', 'ogg', 'm4a']],
  ['#F97316', ['rs', 'html']],
  ['#06B6D4', ['go', 'eml']],
  ['#6366F1', ['c', 'cpp', 'h']],
  ['#EC4899', ['mp4', 'mkv', 'avi', 'mov', 'wmv', 'webm']],
];

export function extensionColor(extension: string): string {
  const bare = bareExtension(extension);
  return EXTENSION_COLORS.find(([, list]) => list.includes(bare))?.[0] ?? '#6B7280';
}

export type RowIconKind = 'document' | 'code' | 'image' | 'music' | 'video' | 'file';

const ICON_KINDS: readonly [RowIconKind, readonly string[]][] = [
  [
    'document',
    ['pdf', 'docx', 'doc', 'xlsx', 'xls', 'pptx', 'ppt', 'txt', 'md', 'rtf', 'csv', 'epub'],
  ],
  [
    'code',
    [
      'py',
      'js',
      'ts',
      'tsx',
      'jsx',
      'rs',
      'go',
      'java',
      'c',
      'cpp',
      'h',
      'html',
      'css',
      'json',
    ].concat(['yaml', 'yml', 'toml', 'sh', 'sql']),
  ],
  ['image', ['jpg', 'jpeg', 'png', 'gif', 'bmp', 'svg', 'webp', 'tiff', 'heic']],
  ['music', ['mp3', 'wav', 'flac', 'aac', 'ogg', 'wma', 'm4a']],
  ['video', ['mp4', 'mkv', 'avi', 'mov', 'wmv', 'webm', 'flv']],
];

export function rowIconKind(extension: string): RowIconKind {
  const bare = bareExtension(extension);
  return ICON_KINDS.find(([, list]) => list.includes(bare))?.[0] ?? 'file';
}

const THUMBNAIL_EXTENSIONS = new Set(['jpg', 'jpeg', 'png', 'gif', 'bmp', 'webp', 'tiff', 'svg']);

export const hasThumbnail = (extension: string) =>
  THUMBNAIL_EXTENSIONS.has(bareExtension(extension));

const MATCH_TYPE_COLORS: Readonly<Record<string, { background: string; color: string }>> = {
  content: { background: 'rgba(59,130,246,0.12)', color: '#60A5FA' },
  filename: { background: 'rgba(34,197,94,0.12)', color: '#4ADE80' },
  semantic: { background: 'rgba(139,92,246,0.12)', color: '#A78BFA' },
  similar: { background: 'rgba(139,92,246,0.12)', color: '#A78BFA' },
  source: { background: 'rgba(139,92,246,0.15)', color: '#8B5CF6' },
};

export const matchTypeColors = (matchType: string) =>
  MATCH_TYPE_COLORS[matchType] ?? MATCH_TYPE_COLORS.content;

/** What a dragged row carries to the chat panel. */
export const pinnedDocOf = (row: SearchResult): PinnedDoc => ({
  fileId: row.file_id,
  filename: row.filename,
  extension: row.extension,
});

export const RESULT_DRAG_TYPES = ['application/x-qs-result', 'text/x-qs-result'] as const;
