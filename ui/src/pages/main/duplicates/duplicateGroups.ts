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
  /** Files to move per group, for the confirmation; groups with none are left out. */
  perGroup: { name: string; count: number }[];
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
      name: group.files[0]!.filename,
      count: group.files.filter((file) => moving.has(file.path)).length,
    }))
    .filter((entry) => entry.count > 0);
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
