import { beforeEach, describe, expect, it } from 'vitest';
import type { SearchFilters, SearchResult } from '../../../../src/api/types';
import { createOverlayStore, type OverlayStore } from '../../../../src/pages/search/overlayState';
import { createAppStore } from '../../../../src/store/appStore';
import type { AppStore } from '../../../../src/store/types';
import { attachFakeCore, settle } from '../../../support/attachFakeCore';
import type { FakeCore } from '../../../support/fakeCore';

let fake: FakeCore;
let app: AppStore;
let overlay: OverlayStore;

const row = (file_id: number) =>
  ({ file_id, chunk_index: 0, filename: `f${file_id}.txt`, chunk_text: '' }) as SearchResult;
const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const searches = () =>
  fake.argsOf('search').map((args) => [args.query, (args.filters as SearchFilters).mode]);

beforeEach(() => {
  fake = attachFakeCore('search');
  fake.reply('search', () => [row(1), row(2)]);
  fake.reply('analyze_query', () => ({ intent: 'neutral', suggested_extensions: [] }));
  app = createAppStore();
  overlay = createOverlayStore(app);
});

/** Types the text and presses Enter, then lets the search finish. */
async function submit(text: string) {
  overlay.getState().changeQuery(text);
  overlay.getState().submit();
  await wait(5);
  await settle();
}

describe('turning edits into searches', () => {
  it('typing searches nothing; Enter analyses and then runs the trimmed query', async () => {
    overlay.getState().changeQuery('  budget ');
    await wait(5);
    expect(searches()).toEqual([]);
    overlay.getState().submit();
    // The analysis starts at once, the search on the next turn.
    expect(fake.argsOf('analyze_query')).toEqual([{ query: 'budget' }]);
    expect(searches()).toEqual([]);
    await wait(5);
    await settle();
    expect(searches()).toEqual([
      ['budget', 'keyword'],
      ['budget', 'hybrid'],
    ]);
    expect(app.getState().resultsForQuery).toBe('budget');
  });

  it('an edit right after Enter cancels the scheduled search', async () => {
    overlay.getState().changeQuery('first');
    overlay.getState().submit();
    overlay.getState().changeQuery('second');
    await wait(5);
    expect(searches()).toEqual([]);
  });

  it('Enter on a blank query does nothing', async () => {
    overlay.getState().changeQuery('   ');
    overlay.getState().submit();
    await wait(5);
    expect(fake.calls.filter((call) => call.cmd !== 'get_search_history')).toEqual([]);
  });

  it('a mode change re-runs a committed query at once, and an uncommitted one not at all', async () => {
    await submit('budget');
    overlay.getState().changeMode('exact');
    await wait(5);
    await settle();
    expect(searches().at(-1)).toEqual(['budget', 'exact']);

    overlay.getState().changeQuery('budget plan');
    const before = searches().length;
    overlay.getState().changeMode('keyword');
    await wait(5);
    expect(searches()).toHaveLength(before);
    expect(app.getState().filters.mode).toBe('keyword');
  });

  it('a burst of filter changes re-runs a committed search once, 80 ms after the last', async () => {
    await submit('budget');
    const before = searches().length;
    for (const camera of ['a', 'b', 'c', 'd', 'e']) {
      app.getState().setFilter('camera', camera);
      overlay.getState().filtersChanged();
      await wait(20);
    }
    expect(searches()).toHaveLength(before);
    await wait(100);
    expect(searches()).toHaveLength(before + 2);
    expect((fake.argsOf('search').at(-1)!.filters as SearchFilters).camera).toBe('e');
  });

  it('filter changes of an uncommitted query wait for the next submission', async () => {
    overlay.getState().changeQuery('budget');
    app.getState().setFilter('hasOcr', 'yes');
    overlay.getState().filtersChanged();
    await wait(100);
    expect(searches()).toEqual([]);
  });

  it('a recent search runs at once and selects the first row', async () => {
    overlay.getState().selectIndex(1, [row(1), row(2)]);
    overlay.getState().runRecentSearch('notes');
    await settle();
    expect(app.getState().query).toBe('notes');
    expect(searches()[0]).toEqual(['notes', 'keyword']);
    expect(fake.argsOf('analyze_query')).toEqual([{ query: 'notes' }]);
    expect(overlay.getState().selection.index).toBe(0);
  });
});

describe('query edits', () => {
  it('drop the pins, the dismissed preview, the selection and similar mode', async () => {
    await submit('budget');
    const state = overlay.getState();
    state.ctrlClickRow(row(1));
    state.selectIndex(1, [row(1), row(2)]);
    state.dismissPreview();
    state.ctrlClickRow(row(2));
    state.changeQuery('budget 2');
    expect(overlay.getState()).toMatchObject({
      pins: { pins: [], active: 0 },
      previewDismissed: false,
      selection: { index: 0, rememberedFileId: null },
      similar: null,
    });
  });
});

describe('find similar', () => {
  const similarHits = [7, 8, 9, 10, 11].map((file_id) => ({
    file_id,
    filename: `s${file_id}.md`,
    file_path: `/s${file_id}.md`,
    extension: 'md',
    score: 0.5,
    size_bytes: 1,
    modified_at: '2024-01-01',
    chunk_text: 'x',
    match_type: 'similar',
  }));

  it('lists the source and its similar files, then returns to the query', async () => {
    fake.reply('find_similar_files', () => similarHits);
    await submit('budget');
    const rows = app.getState().results;
    const pending = overlay.getState().findSimilar(2, rows);
    expect(overlay.getState().similar).toMatchObject({ label: 'f2.txt', loading: true, rows: [] });
    await pending;
    expect(fake.argsOf('find_similar_files')).toEqual([{ fileId: 2, topK: 20 }]);
    const similar = overlay.getState().similar!;
    expect(similar.rows.map((each) => [each.file_id, each.match_type])).toEqual([
      [2, 'source'],
      [7, 'similar'],
      [8, 'similar'],
      [9, 'similar'],
      [10, 'similar'],
      [11, 'similar'],
    ]);
    expect(similar.loading).toBe(false);

    const before = searches().length;
    overlay.getState().leaveSimilar();
    await settle();
    expect(overlay.getState().similar).toBeNull();
    expect(app.getState().query).toBe('budget');
    expect(searches().length).toBeGreaterThan(before);
  });

  it('ends in an empty list when the core refuses', async () => {
    fake.refuse('find_similar_files', 'mode_blocked:gaming');
    await overlay.getState().findSimilar(5, []);
    expect(overlay.getState().similar).toMatchObject({ label: 'file', rows: [], loading: false });
  });
});

it('the indexing notice follows running stages only', () => {
  const progress = (stage: string) =>
    ({ stage, files_processed: 3, files_total: 10 }) as Parameters<
      ReturnType<OverlayStore['getState']>['indexingProgress']
    >[0];
  overlay.getState().indexingProgress(progress('embedding'));
  expect(overlay.getState().indexingNotice).toEqual({ done: 3, total: 10 });
  overlay.getState().indexingProgress(progress('complete'));
  expect(overlay.getState().indexingNotice).toBeNull();
});
