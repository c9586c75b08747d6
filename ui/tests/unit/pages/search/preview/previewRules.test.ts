import { describe, expect, it } from 'vitest';
import type { FileChunk, OcrWord } from '../../../../../src/api/types';
import {
  ocrRects,
  pdfQueryWords,
  textLayerRects,
} from '../../../../../src/pages/search/preview/pdfHighlights';
import {
  buildMetadataChips,
  documentParts,
  formatDuration,
  highlightCodeLine,
  locationLabel,
  matchEntries,
  previewKind,
  spreadsheetRows,
  stripPageBreaks,
} from '../../../../../src/pages/search/preview/previewRules';

it.each([
  ['.PNG', 'image'],
  ['pdf', 'pdf'],
  ['pptx', 'document'],
  ['jsx', 'code'],
  ['md', 'code'],
  ['csv', 'text'],
  ['', 'text'],
])('%j previews as %s', (extension, kind) => {
  expect(previewKind(extension)).toBe(kind);
});

it.each([
  [{ type: 'slide', value: 4 }, 'Slide 4'],
  [{ type: 'page', value: 2 }, 'Page 2'],
  [{ type: 'chapter', value: 3 }, 'chapter 3'],
])('location %j reads %j', (location, label) => {
  expect(locationLabel(location)).toBe(label);
});

describe('match list', () => {
  const chunk = (text: string, page: number | null): FileChunk => ({
    chunk_index: 0,
    text,
    source_location: page === null ? null : JSON.stringify({ type: 'page', value: page }),
  });

  it('keeps the chunks with a query word, ordered by page with pageless ones first', () => {
    const chunks = [
      chunk('budget a', 3),
      chunk('budget b', 1),
      chunk('nothing', 2),
      chunk('budget c', 3),
      chunk('budget d', 7),
      chunk('budget e', null),
    ];
    const entries = matchEntries(chunks, 'Budget', false, { text: 'x', location: null });
    expect(entries.map((entry) => [entry.text, entry.page])).toEqual([
      ['budget e', null],
      ['budget b', 1],
      ['budget a', 3],
      ['budget c', 3],
      ['budget d', 7],
    ]);
  });

  it('numbers PDF chunks without a location by their position; short words filter nothing', () => {
    const entries = matchEntries([chunk('a', null), chunk('b', null)], 'is it', true, {
      text: 'x',
      location: null,
    });
    expect(entries.map((entry) => entry.page)).toEqual([1, 2]);
  });

  it('falls back to the result itself', () => {
    const location = { type: 'page', value: 5 };
    expect(matchEntries([chunk('other', 1)], 'budget', true, { text: 'own', location })).toEqual([
      { text: 'own', location, page: 5 },
    ]);
  });
});

it.each([
  [65, '1:05'],
  [3723.9, '1:02:03'],
  [0, '0:00'],
])('%d seconds last %j', (seconds, text) => {
  expect(formatDuration(seconds)).toBe(text);
});

it('metadata chips leave out empty and "0" values', () => {
  const chips = buildMetadataChips('C:\\Photos\\cat.jpg', {
    dimensions: { width: 4000, height: 3000 },
    iso: 0,
    year: 0,
    camera: '',
    gps: { lat: 1, lon: 2 },
    word_count: 1234,
    duration_seconds: 75,
  });
  expect(chips.map((chip) => [chip.label, chip.text])).toEqual([
    ['Folder', 'C:\\Photos'],
    ['Dimensions', '4000 × 3000'],
    ['ISO', 'ISO 0'],
    ['Location', 'GPS tagged'],
    ['Duration', '1:15'],
    ['Words', '1,234 words'],
  ]);
  expect(buildMetadataChips('/a/b.txt', null)).toEqual([
    { label: 'Folder', text: '/a', tooltip: '/a/b.txt' },
  ]);
});

describe('documents', () => {
  const slide = (n: number) => `\uFEFF<<PAGE_BREAK:slide:${n}>>\uFEFF`;

  it('cuts slides and drops blank ones', () => {
    expect(documentParts(`${slide(1)}Intro${slide(2)}  ${slide(3)}Plan`, 'slide')).toEqual([
      'Intro',
      'Plan',
    ]);
    expect(stripPageBreaks(`a\uFEFF<<PAGE_BREAK:page:2>>\uFEFFb`)).toBe('ab');
  });

  it('shows the first 100 of 250 spreadsheet rows, cells cut at bars', () => {
    const text = Array.from({ length: 250 }, (_, row) => `| r${row} | | x |`).join('\n\n');
    const { rows, total } = spreadsheetRows(text);
    expect([rows.length, total, rows[0]]).toEqual([100, 250, ['r0', 'x']]);
  });
});

describe('code colouring', () => {
  const kinds = (line: string, extension: string, query = '') =>
    highlightCodeLine(line, extension, query)
      .filter((token) => token.text.trim())
      .map((token) => `${token.text}:${token.kind}`);

  it.each([
    ['const total = 42', 'jsx', ['const:keyword', 'total:plain', '=:plain', '42:number']],
    ['def run(self):', 'py', ['def:keyword', 'run:plain', '(:plain', 'self:keyword', ')::plain']],
    ['let x = 1', 'md', ['let:keyword', 'x:plain', '=:plain', '1:number']],
    ['x = ""', 'py', ['x:plain', '=:plain', '"":string']],
  ])('%j in %s', (line, extension, expected) => {
    expect(kinds(line, extension)).toEqual(expected);
  });

  it('marks query words, also inside comments', () => {
    expect(kinds('  # budget total', 'py', 'budget')).toEqual([
      '  # :comment',
      'budget:hit',
      ' total:comment',
    ]);
    expect(kinds('budget = 3', 'py', 'BUDGET')).toEqual(['budget:hit', '=:plain', '3:number']);
  });
});

describe('PDF highlights', () => {
  it('places text items from PDF space onto the drawn page', () => {
    const items = [
      { str: 'Quarterly budget', transform: [12, 0, 0, 12, 72, 700], width: 100 },
      { str: 'other', transform: [12, 0, 0, 12, 72, 600], width: 40 },
    ];
    expect(textLayerRects(items, ['budget'], 2, 1584)).toEqual([
      { x: 144, y: 1584 - 1400 - 24, width: 200, height: 26 },
    ]);
    expect(textLayerRects(items, [], 2, 1584)).toEqual([]);
  });

  it('uses OCR boxes of the same page only', () => {
    const words: OcrWord[] = [
      { text: 'Budget', x: 0.1, y: 0.2, width: 0.3, height: 0.05, page: 1 },
      { text: 'budget', x: 0.5, y: 0.5, width: 0.1, height: 0.1, page: 0 },
    ];
    expect(ocrRects(words, ['budget'], 2, { width: 600, height: 800 })).toEqual([
      { x: 60, y: 160, width: 180, height: 40 },
    ]);
  });

  it('counts two-letter words, not one-letter ones', () => {
    expect(pdfQueryWords('Q4 a budget')).toEqual(['q4', 'budget']);
  });
});
