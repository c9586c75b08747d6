// Runs in Europe/Berlin (see the unit project), so local days differ from UTC ones.

import { afterEach, describe, expect, it, vi } from 'vitest';
import type { SearchFilters } from '../../../../src/api/types';
import { freshSearchFilters } from '../../../../src/lib/constants';
import { filterChips } from '../../../../src/pages/search/chips';
import {
  boundOfDay,
  bytesFromMegabytes,
  dateLabel,
  datePresetRange,
  excludePatternsFromText,
  fileTypesFromSelection,
  filterKey,
  shownTypeSelection,
  sizeLabel,
  typeCategories,
  typeOptions,
  wholeNumber,
} from '../../../../src/pages/search/filterRules';

const images = typeCategories.find((category) => category.label === 'Images')!;

afterEach(() => vi.useRealTimers());

describe('file types', () => {
  it('a category stands for its extensions and shows as one choice', () => {
    const fileTypes = fileTypesFromSelection([images.value]);
    expect(fileTypes).toEqual(['jpg', 'jpeg', 'png', 'gif', 'bmp', 'svg', 'webp', 'tiff', 'heic']);
    expect(shownTypeSelection(fileTypes)).toEqual([images.value]);
    // Picking one of its extensions on top changes nothing; picking the category again clears it.
    expect(fileTypesFromSelection([images.value, 'png'])).toEqual(fileTypes);
    expect(fileTypesFromSelection([])).toEqual([]);
    expect(shownTypeSelection(['png', 'log'])).toEqual(['png', 'log']);
  });

  it('custom types lose one leading dot and keep their case', () => {
    expect(fileTypesFromSelection(['.LOG', '..x', 'LOG'])).toEqual(['LOG', '.x']);
  });

  it('counts categories from the extension counts and marks suggestions', () => {
    const counts = [
      { extension: 'png', count: 5, total_size_bytes: 0 },
      { extension: 'jpg', count: 2, total_size_bytes: 0 },
    ];
    const options = typeOptions(counts, ['jpg']);
    expect(options.find((option) => option.value === images.value)).toMatchObject({
      count: 7,
      suggested: true,
    });
    expect(options.find((option) => option.label === 'Code')?.count).toBeUndefined();
    expect(options.slice(-2).map((option) => [option.label, option.suggested])).toEqual([
      ['.png', false],
      ['.jpg', true],
    ]);
  });
});

describe('dates', () => {
  it('"Yesterday" just after midnight covers the whole previous local day', () => {
    const range = datePresetRange('Yesterday', new Date(2024, 2, 10, 0, 30));
    expect(range).toEqual({
      dateFrom: '2024-03-08T23:00:00.000Z',
      dateTo: '2024-03-09T22:59:59.999Z',
    });
    expect(dateLabel(range, 'modified', true)).toBe('2024-03-09');
    expect(dateLabel(range, 'modified', false)).toBe('2024-03-09 → 2024-03-09');
  });

  it('"Last 7 days" starts at the start of the day a week ago', () => {
    const range = datePresetRange('Last 7 days', new Date(2024, 6, 15, 18, 0));
    expect(range.dateFrom).toBe(new Date(2024, 6, 8).toISOString());
    expect(range.dateTo).toBe(new Date(2024, 6, 15, 23, 59, 59, 999).toISOString());
  });

  it('a picked day is the start or end of that local day', () => {
    expect(boundOfDay('2024-05-01', false)).toBe('2024-04-30T22:00:00.000Z');
    expect(boundOfDay('2024-05-01', true)).toBe('2024-05-01T21:59:59.999Z');
    expect(boundOfDay('', true)).toBeNull();
  });

  it.each([
    [
      { dateFrom: '2024-04-30T22:00:00.000Z', dateTo: null },
      'created',
      'Since 2024-05-01 (created)',
    ],
    [{ dateFrom: null, dateTo: '2024-05-01T21:59:59.999Z' }, 'modified', 'Until 2024-05-01'],
    [{ dateFrom: null, dateTo: null }, 'modified', null],
  ] as const)('%j with %s reads %j', (range, field, expected) => {
    expect(dateLabel(range, field, true)).toBe(expected);
  });
});

describe('numbers', () => {
  it.each([
    ['0.5', 524_288],
    ['1', 1_048_576],
    ['0', null],
    ['-2', null],
    ['abc', null],
    ['', null],
  ])('%j MB is %j bytes', (text, expected) => {
    expect(bytesFromMegabytes(text)).toBe(expected);
  });

  it.each([
    ['1999', 1999],
    ['12abc', 12],
    ['x1', null],
    ['', null],
  ])('whole number of %j is %j', (text, expected) => {
    expect(wholeNumber(text)).toBe(expected);
  });

  it.each([
    [null, 10 * 1024, '< 10 KB'],
    [1_048_576, 50 * 1_048_576, '1.0 MB – 50 MB'],
    [500 * 1_048_576, null, '> 500 MB'],
    [null, null, null],
  ])('size bounds %j to %j read %j', (min, max, expected) => {
    expect(sizeLabel(min, max)).toBe(expected);
  });
});

it('exclusion text becomes trimmed non-empty lines', () => {
  expect(excludePatternsFromText(' node_modules \r\n\n.tmp\n   ')).toEqual([
    'node_modules',
    '.tmp',
  ]);
  expect(excludePatternsFromText('')).toEqual([]);
});

it('the re-search key ignores the mode and sees every other field', () => {
  const filters = freshSearchFilters();
  expect(filterKey({ ...filters, mode: 'exact' })).toBe(filterKey(filters));
  expect(filterKey({ ...filters, hasOcr: 'yes' })).not.toBe(filterKey(filters));
});

describe('chips', () => {
  const chipsOf = (changes: Partial<SearchFilters>) =>
    filterChips({ ...freshSearchFilters(), ...changes }).map((chip) => [chip.label, chip.reset]);

  it('shows none without filters', () => {
    expect(chipsOf({})).toEqual([]);
  });

  it.each([
    [{ fileTypes: ['pdf', 'md', 'txt'] }, '.pdf, .md, .txt', { fileTypes: [] }],
    [{ fileTypes: ['a', 'b', 'c', 'd'] }, '.a, .b +2', { fileTypes: [] }],
    [{ scopes: ['/home/ann/Docs', 'C:\\Work\\', '/x'] }, '📁 Docs, C:\\Work\\ +1', { scopes: [] }],
    [{ scope: '/home/ann/Pics' }, '📁 Pics', { scope: null }],
    [{ sizeMin: 1536, sizeMax: 20 * 1_048_576 }, '2KB–20MB', { sizeMin: null, sizeMax: null }],
    [{ sizeMax: 1_048_576 }, '< 1.0MB', { sizeMin: null, sizeMax: null }],
    [{ hasGps: 'no' }, 'No GPS', { hasGps: null }],
    [{ yearFrom: 1990 }, 'Since 1990', { yearFrom: null, yearTo: null }],
    [{ yearFrom: 1990, yearTo: 1999 }, '1990–1999', { yearFrom: null, yearTo: null }],
    [{ pageCountMax: 10 }, '< 10 pages', { pageCountMin: null, pageCountMax: null }],
    [
      { pageCountMin: 2, pageCountMax: 10 },
      '2–10 pages',
      { pageCountMin: null, pageCountMax: null },
    ],
    [{ hasOcr: 'yes' }, 'Has OCR', { hasOcr: null }],
    [{ excludePatterns: ['a', 'b'] }, '⊘ 2 excluded', { excludePatterns: [] }],
    [
      { dateFrom: '2024-04-30T22:00:00.000Z', dateField: 'indexed' },
      'Since 2024-05-01 (indexed)',
      { dateFrom: null, dateTo: null },
    ],
  ] as const)('%j shows %j', (changes, label, reset) => {
    expect(chipsOf(changes as Partial<SearchFilters>)).toEqual([[label, reset]]);
  });

  it('orders the chips as the filter bar does', () => {
    const labels = chipsOf({
      excludePatterns: ['x'],
      camera: 'Canon',
      fileTypes: ['pdf'],
      author: '',
      artist: 'Nina',
    }).map(([label]) => label);
    expect(labels).toEqual(['.pdf', '📷 Canon', '🎤 Nina', '⊘ 1 excluded']);
  });
});
