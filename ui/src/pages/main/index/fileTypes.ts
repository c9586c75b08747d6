// The extension categories of the File Types tab and the rules that filter,
// sort and total them.

import type { ExtensionCount } from '../../../api/types';

export interface Category {
  name: string;
  extensions: string[];
  /** Files indexed by name and metadata only; their extensions cannot be switched off. */
  filenameOnly: boolean;
}

const words = (text: string) => text.split(' ');

export const CONTENT_CATEGORIES: Category[] = [
  ['Documents', 'pdf docx doc xlsx xls pptx ppt odt ods odp rtf txt md csv epub tex latex'],
  [
    'Code',
    'py js ts tsx jsx rs go java c cpp h hpp cs rb php swift kt scala sh bash ps1 sql r m lua pl dart zig nim ex exs clj',
  ],
  [
    'Web & Config',
    'json xml html htm yaml yml toml ini cfg conf env gitignore css scss less graphql proto tf hcl svg',
  ],
  ['Images', 'jpg jpeg png gif bmp tiff tif webp heic raw cr2 nef arw'],
  ['Audio', 'mp3 flac wav aac ogg wma m4a opus'],
  ['Video', 'mp4 mkv avi mov wmv webm flv'],
].map(([name, list]) => ({ name: name!, extensions: words(list!), filenameOnly: false }));

const FILENAME_ONLY: Category[] = [
  ['Archives', 'zip rar 7z tar gz bz2 xz tgz'],
  ['CAD', 'dwg dxf stp step iges igs 3dm skp'],
  ['3D', '3ds blend obj fbx stl ply dae max'],
  ['Adobe / Design', 'psd ai indd sketch xd fig afdesign afphoto'],
  ['Disk images', 'iso dmg img vhd vhdx vmdk'],
  ['Executables', 'exe msi dll app deb rpm appimage'],
  ['Fonts', 'ttf otf woff woff2 eot'],
  ['Email & Logs', 'eml msg log'],
  ['Project files', 'dockerfile makefile'],
].map(([name, list]) => ({ name: name!, extensions: words(list!), filenameOnly: true }));

/** The filename-only categories, with "Misc" last when the index holds extensions of no table. */
export function filenameOnlyCategories(counts: Map<string, ExtensionStats>): Category[] {
  const known = new Set(
    [...CONTENT_CATEGORIES, ...FILENAME_ONLY].flatMap((category) => category.extensions),
  );
  const misc = [...counts.keys()].filter((extension) => extension && !known.has(extension));
  return misc.length === 0
    ? FILENAME_ONLY
    : [...FILENAME_ONLY, { name: 'Misc', extensions: misc, filenameOnly: true }];
}

export interface ExtensionStats {
  count: number;
  size: number;
}

export const NO_FILES: ExtensionStats = { count: 0, size: 0 };

export const countMap = (records: ExtensionCount[]) =>
  new Map(
    records.map((record) => [
      record.extension,
      { count: record.count, size: record.total_size_bytes ?? 0 },
    ]),
  );

export type TypeSort = 'files' | 'name';

/** The extensions of a category to show, or null to hide the category while searching. */
export function shownExtensions(
  category: Category,
  counts: Map<string, ExtensionStats>,
  search: string,
  sort: TypeSort,
): string[] | null {
  const needle = search.trim().toLowerCase();
  const matching = category.extensions.filter((extension) => extension.includes(needle));
  if (needle && matching.length === 0) return null;
  const countOf = (extension: string) => (counts.get(extension) ?? NO_FILES).count;
  const byName = (a: string, b: string) => a.localeCompare(b);
  return matching.sort(
    sort === 'name' ? byName : (a, b) => countOf(b) - countOf(a) || byName(a, b),
  );
}

export function categoryTotals(
  category: Category,
  counts: Map<string, ExtensionStats>,
): ExtensionStats {
  return category.extensions.reduce(
    (total, extension) => {
      const stats = counts.get(extension) ?? NO_FILES;
      return { count: total.count + stats.count, size: total.size + stats.size };
    },
    { count: 0, size: 0 },
  );
}

export type CategoryState = 'all-disabled' | 'partial' | 'all-enabled';

export function categoryState(category: Category, disabled: string[]): CategoryState {
  const off = category.extensions.filter((extension) => disabled.includes(extension)).length;
  if (off === category.extensions.length) return 'all-disabled';
  return off > 0 ? 'partial' : 'all-enabled';
}

/** The disabled list after the category's pill is clicked: all on when all were off, else all off. */
export function toggleCategory(category: Category, disabled: string[]): string[] {
  if (categoryState(category, disabled) === 'all-disabled')
    return disabled.filter((extension) => !category.extensions.includes(extension));
  return [...disabled, ...category.extensions.filter((extension) => !disabled.includes(extension))];
}
