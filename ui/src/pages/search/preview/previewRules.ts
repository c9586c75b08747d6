// The preview's rules without the drawing: the file's kind, its match
// list, its metadata chips, and how documents and code are cut up.

import type { FileChunk } from '../../../api/types';
import { formatShortDate } from '../../../lib/format';
import { wordsPattern } from '../results';

const words = (list: string) => list.split(' ');

export type PreviewKind = 'image' | 'pdf' | 'video' | 'audio' | 'document' | 'code' | 'text';

const CODE_EXTENSIONS = words(
  'py js ts tsx jsx rs go java c cpp h hpp html css json yaml yml toml sh sql xml lua rb php swift kt scala md',
);
const KINDS: readonly [PreviewKind, readonly string[]][] = [
  ['image', words('jpg jpeg png gif bmp webp tiff svg')],
  ['pdf', ['pdf']],
  ['video', words('mp4 mkv avi mov wmv webm flv')],
  ['audio', words('mp3 wav flac aac ogg wma m4a opus')],
  ['document', words('docx doc xlsx xls pptx ppt odt ods odp')],
  ['code', CODE_EXTENSIONS],
];

export const bareExtension = (extension: string) => extension.toLowerCase().replace(/^\./, '');

export const previewKind = (extension: string): PreviewKind =>
  KINDS.find(([, list]) => list.includes(bareExtension(extension)))?.[0] ?? 'text';

export interface SourceLocation {
  type: string;
  value: number;
}

export function parseSourceLocation(text: string | null | undefined): SourceLocation | null {
  if (!text) return null;
  try {
    const parsed = JSON.parse(text) as Partial<SourceLocation>;
    return typeof parsed?.type === 'string' && typeof parsed.value === 'number'
      ? { type: parsed.type, value: parsed.value }
      : null;
  } catch {
    return null;
  }
}

const LOCATION_WORDS: Record<string, string> = { page: 'Page', slide: 'Slide', sheet: 'Sheet' };

export const locationLabel = ({ type, value }: SourceLocation) =>
  `${LOCATION_WORDS[type] ?? type} ${value}`;

/** Query words of at least `min` letters, lower case. */
export const queryWords = (query: string, min = 3) =>
  query
    .toLowerCase()
    .split(/\s+/)
    .filter((word) => word.length >= min);

export interface MatchEntry {
  text: string;
  location: SourceLocation | null;
  page: number | null;
}

/** The chunks that hold a query word, ordered by page; the result's own chunk when none does. */
export function matchEntries(
  chunks: FileChunk[],
  query: string,
  isPdf: boolean,
  fallback: { text: string; location: SourceLocation | null },
): MatchEntry[] {
  const needles = queryWords(query);
  const entries = chunks
    .map((chunk, position) => {
      const location = parseSourceLocation(chunk.source_location);
      const page = location?.value ?? (isPdf ? position + 1 : null);
      return { text: chunk.text, location, page };
    })
    .filter(
      (entry) =>
        needles.length === 0 || needles.some((word) => entry.text.toLowerCase().includes(word)),
    )
    .map((entry, order) => ({ entry, order }))
    .sort((a, b) => (a.entry.page ?? 0) - (b.entry.page ?? 0) || a.order - b.order)
    .map(({ entry }) => entry);
  if (entries.length > 0) return entries;
  return [
    { text: fallback.text, location: fallback.location, page: fallback.location?.value ?? null },
  ];
}

/** "1:05" below an hour, "1:02:03" from one. */
export function formatDuration(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const two = (value: number) => String(value).padStart(2, '0');
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  const rest = whole % 60;
  return hours > 0 ? `${hours}:${two(minutes)}:${two(rest)}` : `${minutes}:${two(rest)}`;
}

export interface MetadataChip {
  label: string;
  text: string;
  tooltip: string;
}

type Metadata = Record<string, unknown>;

const present = (value: unknown) => value !== undefined && value !== null && value !== '';

function dimensionsOf(metadata: Metadata): string | null {
  const dimensions = metadata.dimensions as { width?: unknown; height?: unknown } | undefined;
  if (dimensions && typeof dimensions === 'object' && present(dimensions.width)) {
    return `${dimensions.width} × ${dimensions.height}`;
  }
  if (present(metadata.width) && present(metadata.height)) {
    return `${metadata.width} × ${metadata.height}`;
  }
  return null;
}

function gpsOf(value: unknown): string | null {
  if (typeof value === 'string') return value;
  if (value && typeof value === 'object' && 'lat' in value) return 'GPS tagged';
  return null;
}

const FIELDS: readonly [string, string, (value: unknown) => string][] = [
  ['Camera', 'camera', String],
  ['Lens', 'lens', String],
  ['ISO', 'iso', (value) => `ISO ${value}`],
  ['Focal length', 'focal_length', String],
  ['Aperture', 'aperture', String],
  ['Taken', 'date_taken', (value) => formatShortDate(String(value))],
  ['Location', 'gps', (value) => gpsOf(value) ?? ''],
  ['Artist', 'artist', String],
  ['Album', 'album', String],
  ['Genre', 'genre', String],
  ['Year', 'year', String],
  ['Duration', 'duration_seconds', (value) => formatDuration(Number(value))],
  ['Codec', 'codec', String],
  ['Bitrate', 'bitrate', String],
  ['Sample rate', 'sample_rate', String],
  ['Pages', 'page_count', (value) => `${value} pages`],
  ['Slides', 'slide_count', (value) => `${value} slides`],
  ['Sheets', 'sheet_count', (value) => `${value} sheets`],
  ['Words', 'word_count', (value) => `${Number(value).toLocaleString()} words`],
  ['Author', 'author', String],
  ['Title', 'title', String],
  ["Pages OCR'd", 'ocr_pages', (value) => `${value} OCR'd`],
];

export function buildMetadataChips(path: string, metadata: Metadata | null): MetadataChip[] {
  const separator = path.includes('\\') ? '\\' : '/';
  const folder = path.slice(0, path.lastIndexOf(separator));
  const chips: MetadataChip[] = [];
  if (folder) chips.push({ label: 'Folder', text: folder, tooltip: path });
  if (!metadata) return chips;
  const add = (label: string, text: string | null) => {
    if (text && text !== '0') chips.push({ label, text, tooltip: `${label}: ${text}` });
  };
  add('Dimensions', dimensionsOf(metadata));
  for (const [label, key, show] of FIELDS) {
    if (present(metadata[key])) add(label, show(metadata[key]));
  }
  return chips;
}

// ---- Documents ---------------------------------------------------------------

const PAGE_BREAK = /\uFEFF<<PAGE_BREAK:[^>]*>>\uFEFF/g;
const markerOf = (kind: 'slide' | 'section') =>
  new RegExp(`\\uFEFF<<PAGE_BREAK:${kind}:\\d+>>\\uFEFF`);

export const stripPageBreaks = (text: string) => text.replace(PAGE_BREAK, '');

export const MAX_SHEET_ROWS = 100;

/** The first rows of a spreadsheet's text, each a list of its non-empty cells. */
export function spreadsheetRows(text: string): { rows: string[][]; total: number } {
  const lines = stripPageBreaks(text)
    .split('\n')
    .filter((line) => line.trim() !== '');
  const rows = lines.slice(0, MAX_SHEET_ROWS).map((line) =>
    line
      .split('|')
      .map((cell) => cell.trim())
      .filter((cell) => cell !== ''),
  );
  return { rows, total: lines.length };
}

/** The slides or sections of a document's text; one piece when it has no markers. */
export function documentParts(text: string, kind: 'slide' | 'section'): string[] {
  return text
    .split(markerOf(kind))
    .map((piece) => stripPageBreaks(piece).trim())
    .filter((piece) => piece !== '');
}

// ---- Code --------------------------------------------------------------------

const KEYWORDS: Record<string, string> = {
  py: 'def class import from return if else elif for while try except with as in not and or True False None self async await yield lambda',
  js: 'function const let var return if else for while class import export from async await new this try catch throw typeof null undefined true false',
  ts: 'function const let var return if else for while class import export from async await new this interface type enum extends readonly null undefined true false',
  tsx: 'function const let var return if else for while class import export from async await new this interface type null undefined true false',
  rs: 'fn let mut pub struct enum impl use mod return if else for while match self Self true false async await trait where type const',
  go: 'func var const return if else for range switch case type struct interface package import defer go chan map nil true false',
  java: 'public private protected class interface extends implements return if else for while new this static void int String boolean null true false import try catch throw',
  html: 'html head body div span p a img input button form table ul li h1 h2 h3 section header footer nav main meta link script style',
  css: 'color background margin padding border display flex grid width height font position overflow transition transform opacity',
  sql: 'SELECT FROM WHERE INSERT UPDATE DELETE CREATE ALTER DROP TABLE INDEX JOIN ON AND OR NOT NULL ORDER BY GROUP LIMIT AS INTO VALUES SET',
};

export type CodeTokenKind = 'plain' | 'hit' | 'keyword' | 'string' | 'number' | 'comment';
export interface CodeToken {
  text: string;
  kind: CodeTokenKind;
}

const COMMENT_START = /^\s*(\/\/|#|--|\/\*)/;
const STRING = /^(["'`]).*\1$/s;
const NUMBER = /^\d+(\.\d+)?$/;

/** One line of code as coloured tokens; query words of three letters and more are marked. */
export function highlightCodeLine(line: string, extension: string, query: string): CodeToken[] {
  const keywords = new Set((KEYWORDS[bareExtension(extension)] ?? KEYWORDS.js).split(' '));
  const needles = queryWords(query);
  if (COMMENT_START.test(line)) {
    if (needles.length === 0) return [{ text: line, kind: 'comment' }];
    return line
      .split(wordsPattern(needles, true, 'iu'))
      .filter((piece) => piece !== '')
      .map((piece) => ({
        text: piece,
        kind: needles.includes(piece.toLowerCase()) ? 'hit' : 'comment',
      }));
  }
  return line
    .split(/(\s+|\b)/)
    .filter((piece) => piece !== '')
    .map((piece): CodeToken => {
      if (needles.includes(piece.toLowerCase())) return { text: piece, kind: 'hit' };
      if (keywords.has(piece)) return { text: piece, kind: 'keyword' };
      if (piece.length > 1 && STRING.test(piece)) return { text: piece, kind: 'string' };
      if (NUMBER.test(piece)) return { text: piece, kind: 'number' };
      return { text: piece, kind: 'plain' };
    });
}
