// Keys, kept files and the safe trash set of the duplicate groups.

import type { DuplicateFile, DuplicateGroup } from '../../../api/types';

/** Identifies a group across scans by its set of paths. */
export const duplicateGroupKey = (group: DuplicateGroup) =>
  group.files
    .map((file) => file.path)
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
    .join('|');

const timeOf = (file: DuplicateFile) => {
  const ms = Date.parse(file.modified_at.replace(' ', 'T'));
  return Number.isNaN(ms) ? -Infinity : ms;
};

/** The newest file; among equal times the larger, then the first listed. */
export function pickKeepFile(group: DuplicateGroup): DuplicateFile {
  return group.files.reduce((kept, file) => {
    const newer = timeOf(file) - timeOf(kept);
    if (newer > 0 || (newer === 0 && file.size_bytes > kept.size_bytes)) return file;
    return kept;
  });
}

export type SimilarityBand = 'very_high' | 'high' | 'medium';

export function similarityBand(group: DuplicateGroup): SimilarityBand {
  if (group.similarity_band) return group.similarity_band;
  if (group.similarity >= 0.97) return 'very_high';
  if (group.similarity >= 0.93) return 'high';
  return 'medium';
}

export function shortenPath(path: string): string {
  const slashed = path.replace(/\\/g, '/');
  if (slashed.length <= 50) return slashed;
  const parts = slashed.split('/');
  return `.../${parts.slice(-3).join('/')}`;
}

export interface TrashPlan {
  paths: string[];
  /**
   * Per group, for the confirmation: the files that go and the one that
   * stays; groups with none going are left out.
   */
  perGroup: { moving: string[]; kept: string }[];
}

/**
 * What may go to the trash from a selection: never the kept file of any
 * group of the last scan, so no group loses every copy, whichever tabs the
 * selection was made in and however groups share files.
 */
export function planTrash(selected: Set<string>, groups: DuplicateGroup[]): TrashPlan {
  const kept = new Set(groups.map((group) => pickKeepFile(group).path));
  const paths = [...selected].filter((path) => !kept.has(path));
  const moving = new Set(paths);
  const perGroup = groups
    .map((group) => ({
      moving: group.files.filter((file) => moving.has(file.path)).map((file) => file.path),
      kept: pickKeepFile(group).path,
    }))
    .filter((entry) => entry.moving.length > 0);
  return { paths, perGroup };
}

const EXCLUDED_KEY = 'quillstone_excluded_duplicates';

export function readExcluded(): Set<string> {
  try {
    const stored: unknown = JSON.parse(localStorage.getItem(EXCLUDED_KEY) ?? '[]');
    return new Set(Array.isArray(stored) ? stored.filter((key) => typeof key === 'string') : []);
  } catch {
    return new Set();
  }
}

export const writeExcluded = (keys: Set<string>) =>
  localStorage.setItem(EXCLUDED_KEY, JSON.stringify([...keys]));

export type DuplicateSort = 'wasted' | 'count' | 'name' | 'similarity-high' | 'similarity-low';

export const SORT_NAMES: Record<DuplicateSort, string> = {
  wasted: 'Wasted size',
  count: 'File count',
  name: 'Name',
  'similarity-high': 'Similarity (highest)',
  'similarity-low': 'Similarity (lowest)',
};

export interface GroupFilters {
  name: string;
  extensions: string[];
  /** Applies on the near-match tab only. */
  minSimilarity: number;
  sort: DuplicateSort;
}

const extensionOf = (file: DuplicateFile) => file.extension.toLowerCase();

/** The sorted lower-cased extensions of every file of the groups. */
export const extensionOptions = (groups: DuplicateGroup[]) =>
  [...new Set(groups.flatMap((group) => group.files.map(extensionOf)))].sort();

const COMPARE: Record<DuplicateSort, (a: DuplicateGroup, b: DuplicateGroup) => number> = {
  wasted: (a, b) => b.wasted_bytes - a.wasted_bytes,
  count: (a, b) => b.files.length - a.files.length,
  name: (a, b) => a.files[0]!.filename.localeCompare(b.files[0]!.filename),
  'similarity-high': (a, b) => b.similarity - a.similarity,
  'similarity-low': (a, b) => a.similarity - b.similarity,
};

/** The groups of a tab that pass the filters, in the chosen order (ties keep scan order). */
export function filterGroups<Item extends { group: DuplicateGroup }>(
  items: Item[],
  filters: GroupFilters,
  nearTab: boolean,
): Item[] {
  const needle = filters.name.toLowerCase();
  const chosen = new Set(filters.extensions);
  return items
    .filter(({ group }) => {
      if (chosen.size > 0 && !group.files.some((file) => chosen.has(extensionOf(file))))
        return false;
      if (needle && !group.files[0]!.filename.toLowerCase().includes(needle)) return false;
      return !nearTab || group.similarity >= filters.minSimilarity;
    })
    .sort((a, b) => COMPARE[filters.sort](a.group, b.group));
}

export type FileKind = 'image' | 'code' | 'music' | 'video' | 'text' | 'other';

const KINDS: [FileKind, string][] = [
  ['image', 'jpg jpeg png gif webp bmp tiff tif'],
  ['code', 'py js ts tsx jsx rs go java c cpp h cs rb php'],
  ['music', 'mp3 flac wav aac ogg wma m4a'],
  ['video', 'mp4 mkv avi mov wmv webm flv'],
  ['text', 'pdf docx doc xlsx xls pptx ppt txt md csv rtf epub'],
];

export function fileKind(extension: string): FileKind {
  const lower = extension.toLowerCase();
  return KINDS.find(([, list]) => list.split(' ').includes(lower))?.[0] ?? 'other';
}
