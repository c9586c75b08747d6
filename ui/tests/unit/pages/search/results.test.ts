import { describe, expect, it } from 'vitest';
import type { SearchResult, SimilarFile } from '../../../../src/api/types';
import {
  folderText,
  followSelection,
  highlightPieces,
  MAX_PINS,
  moreSectionsText,
  orderRows,
  pinsAfterPlainClick,
  rowKeys,
  rowsOnHand,
  snippetText,
  similarRows,
  stepSelection,
  togglePin,
  type Pins,
} from '../../../../src/pages/search/results';

const row = (file_id: number, extra: Partial<SearchResult> = {}) =>
  ({ file_id, chunk_index: 0, filename: `f${file_id}`, ...extra }) as SearchResult;
const ids = (rows: SearchResult[]) => rows.map((each) => each.file_id);

describe('rows on hand', () => {
  const shown = [row(1), row(2)];
  it.each([
    ['a blank query', { query: ' ', committed: false, running: false, results: shown }, []],
    [
      'an uncommitted idle query',
      { query: 'a', committed: false, running: false, results: shown },
      [],
    ],
    [
      'a new search with no reply yet',
      { query: 'a', committed: false, running: true, results: [] },
      [9],
    ],
    ['a committed query', { query: 'a', committed: true, running: false, results: shown }, [1, 2]],
  ])('for %s', (_case, input, expected) => {
    expect(ids(rowsOnHand(input, [row(9)]).rows)).toEqual(expected);
  });

  it('keeps the last rows shown until the next submission answers', () => {
    let memory: SearchResult[] = [];
    memory = rowsOnHand(
      { query: 'a', committed: true, running: false, results: shown },
      memory,
    ).memory;
    const during = rowsOnHand({ query: 'b', committed: false, running: true, results: [] }, memory);
    expect(ids(during.rows)).toEqual([1, 2]);
    const empty = rowsOnHand({ query: 'b', committed: true, running: false, results: [] }, memory);
    expect(empty).toEqual({ rows: [], memory: [] });
  });
});

describe('orderRows', () => {
  const rows = [
    row(1, { size_bytes: 20, filename: 'beta', modified_at: '2024-03-01T00:00:00Z' }),
    row(2, { size_bytes: 300, filename: 'Alpha', modified_at: '2024-01-01T00:00:00Z' }),
    row(3, { size_bytes: 20, filename: 'gamma', modified_at: '2024-05-01T10:00:00+02:00' }),
  ];
  it.each([
    ['relevance', 'desc', [1, 2, 3]],
    ['size', 'desc', [2, 1, 3]],
    ['size', 'asc', [1, 3, 2]],
    ['name', 'asc', [2, 1, 3]],
    ['name', 'desc', [3, 1, 2]],
    ['date', 'desc', [3, 1, 2]],
    ['indexed', 'desc', [3, 1, 2]],
    ['date', 'asc', [2, 1, 3]],
  ] as const)('by %s %s', (key, direction, expected) => {
    expect(ids(orderRows(rows, key, direction))).toEqual(expected);
  });
});

describe('selection', () => {
  it('follows the remembered file when the rows change', () => {
    const quick = [row(1), row(2), row(3)];
    const picked = { index: 2, rememberedFileId: 3 };
    const full = [row(3), row(4), row(1)];
    expect(followSelection(full, picked)).toEqual({ index: 0, rememberedFileId: 3 });
    expect(followSelection(quick, picked)).toBe(picked);
  });

  it('keeps an unchosen selection on its row, and forgets a file that left the rows', () => {
    // A new list: nothing was chosen, so the first row stays selected whatever it holds.
    const fresh = { index: 0, rememberedFileId: null };
    expect(followSelection([row(4), row(1)], fresh)).toBe(fresh);
    expect(followSelection([row(5)], { index: 3, rememberedFileId: null })).toEqual(fresh);
    expect(followSelection([row(5)], { index: 3, rememberedFileId: 9 })).toEqual({
      index: 0,
      rememberedFileId: null,
    });
    expect(followSelection([], { index: 1, rememberedFileId: 5 })).toEqual({
      index: 1,
      rememberedFileId: null,
    });
  });

  it('steps within the rows', () => {
    let index = 0;
    for (let press = 0; press < 3; press++) index = stepSelection(index, 1, 3);
    expect(index).toBe(2);
    expect(stepSelection(0, -1, 3)).toBe(0);
    expect(stepSelection(4, 1, 0)).toBe(0);
  });
});

describe('snippets and highlights', () => {
  it('drops the path line a file-name hit starts with', () => {
    expect(
      snippetText({ chunk_text: 'File: /home/me/notes.md', file_path: '/home/me/notes.md' }),
    ).toBe('');
    expect(
      snippetText({ chunk_text: 'File: /home/me/a.md\nthe text', file_path: '/home/me/a.md' }),
    ).toBe('the text');
    expect(snippetText({ chunk_text: 'File: a heading\nbody', file_path: '/x' })).toBe(
      'File: a heading\nbody',
    );
    expect(snippetText({ chunk_text: 'plain', file_path: '/x' })).toBe('plain');
  });

  it('marks whole words in the preview, any occurrence in a row', () => {
    const marked = (pieces: { text: string; hit: boolean }[]) =>
      pieces.filter((piece) => piece.hit).map((piece) => piece.text);
    expect(marked(highlightPieces('their theme: the end', 'the'))).toEqual(['the', 'the', 'the']);
    expect(marked(highlightPieces('their theme: the end', 'the', { wholeWords: true }))).toEqual([
      'the',
    ]);
    expect(marked(highlightPieces('Über über-all', 'über', { wholeWords: true }))).toEqual([
      'Über',
      'über',
    ]);
  });

  it('gives every row its own key, also a chunk listed twice', () => {
    expect(rowKeys([row(1), row(2), row(1)])).toEqual(['1:0:', '2:0:', '1:0:#1']);
  });
});

describe('pins', () => {
  const none: Pins = { pins: [], active: 0 };

  it('pins at most ten rows and unpins a pinned one', () => {
    let pins = none;
    for (let id = 1; id <= MAX_PINS + 1; id++) pins = togglePin(pins, row(id));
    expect(ids(pins.pins)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    pins = togglePin({ ...pins, active: 9 }, row(10));
    expect(pins.pins).toHaveLength(9);
    expect(pins.active).toBe(8);
    // Another section of a pinned file is a pin of its own.
    expect(togglePin(pins, row(1, { chunk_index: 4 })).pins).toHaveLength(10);
  });

  it('a plain click activates the pin of its file, or drops every pin', () => {
    const pins = { pins: [row(1), row(2)], active: 0 };
    expect(pinsAfterPlainClick(pins, row(2))).toEqual({ pins: pins.pins, active: 1 });
    expect(pinsAfterPlainClick(pins, row(3))).toEqual(none);
  });
});

describe('row texts', () => {
  it.each([
    ['/home/ann/notes.txt', '/home/ann'],
    ['C:\\Users\\notes.txt', 'C:/Users'],
    ['notes.txt', ''],
    ['/home/ann/Documents/finance/q4.pdf', '/home/ann/Documents/finance'],
    [
      '/home/ann/a-rather-long-folder-name/another-long-folder/third/fourth/x.pdf',
      '/home/.../third/fourth',
    ],
  ])('folder of %s is %j', (path, expected) => {
    expect(folderText(path)).toBe(expected);
  });

  it.each([
    [1, null],
    [2, '+1 more section'],
    [3, '+2 more sections'],
  ])('%i matching sections read %j', (count, expected) => {
    expect(moreSectionsText(count)).toBe(expected);
  });

  it('highlights query words of three or more letters, ignoring case', () => {
    expect(highlightPieces('The Budget for Q4', 'budget q4')).toEqual([
      { text: 'The ', hit: false },
      { text: 'Budget', hit: true },
      { text: ' for Q4', hit: false },
    ]);
    expect(highlightPieces('a to be', 'a to be')).toEqual([{ text: 'a to be', hit: false }]);
    // Pattern characters in the query are matched literally.
    expect(highlightPieces('cost (net) 5', '(net)').filter((piece) => piece.hit)).toEqual([
      { text: '(net)', hit: true },
    ]);
  });
});

it('find-similar rows start with the source and fill in what the hits lack', () => {
  const hit = { file_id: 7, filename: 'b.md', chunk_text: undefined } as unknown as SimilarFile;
  const rows = similarRows(row(1, { match_type: 'content' }), [hit]);
  expect(rows.map((each) => [each.file_id, each.match_type, each.chunk_text])).toEqual([
    [1, 'source', undefined],
    [7, 'similar', ''],
  ]);
  expect(rows[1]).toMatchObject({ chunk_index: 0, relevance: 'medium', matching_chunk_count: 1 });
});
