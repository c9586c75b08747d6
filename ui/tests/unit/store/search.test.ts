import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { SearchFilters, SearchResult } from '../../../src/api/types';
import { defaultSearchFilters } from '../../../src/lib/constants';
import { createAppStore } from '../../../src/store/appStore';
import type { AppStore } from '../../../src/store/types';
import { attachFakeCore, settle } from '../../support/attachFakeCore';
import type { FakeCore } from '../../support/fakeCore';

let fake: FakeCore;
let store: AppStore;

interface HeldSearch {
  query: string;
  mode: string;
  answer: (results: SearchResult[]) => void;
  fail: (error: string) => void;
}

/** Every `search` waits until the test answers it. */
function holdSearches(): HeldSearch[] {
  const held: HeldSearch[] = [];
  fake.reply(
    'search',
    (args) =>
      new Promise((resolve, reject) => {
        const filters = args.filters as SearchFilters;
        held.push({
          query: args.query as string,
          mode: filters.mode,
          answer: resolve,
          fail: reject,
        });
      }),
  );
  return held;
}

const hit = (file_id: number) => ({ file_id, filename: `f${file_id}.txt` }) as SearchResult;
const searchModes = () => fake.argsOf('search').map((args) => (args.filters as SearchFilters).mode);

beforeEach(() => {
  fake = attachFakeCore();
  store = createAppStore();
});

describe('performSearch', () => {
  it.each([
    ['hybrid', ['keyword', 'hybrid']],
    ['semantic', ['keyword', 'semantic']],
    ['keyword', ['keyword']],
    ['exact', ['exact']],
  ] as const)('in %s mode sends %j', async (mode, modes) => {
    fake.reply('search', (args) => [
      hit((args.filters as SearchFilters).mode === 'keyword' ? 1 : 2),
    ]);
    store.getState().setFilter('mode', mode);
    await store.getState().performSearch('  notes ');
    expect(searchModes()).toEqual(modes);
    for (const args of fake.argsOf('search')) {
      expect(args).toMatchObject({ query: '  notes ', topK: 50 });
      expect(Object.keys(args.filters as object)).toEqual(Object.keys(defaultSearchFilters));
    }
    expect(store.getState()).toMatchObject({
      // The last pass sent decides: keyword-mode answers hold file 1, the others file 2.
      results: [hit(mode === 'keyword' ? 1 : 2)],
      isSearching: false,
      isRefining: false,
      resultsForQuery: 'notes',
    });
  });

  it('shows the quick keyword hits while the full pass refines them', async () => {
    const held = holdSearches();
    const done = store.getState().performSearch('notes');
    expect(store.getState()).toMatchObject({ isSearching: true, resultsForQuery: null });
    await settle();
    held[0].answer([hit(1)]);
    await settle();
    expect(store.getState()).toMatchObject({
      results: [hit(1)],
      isSearching: false,
      isRefining: true,
      resultsForQuery: 'notes',
    });
    held[1].answer([hit(2), hit(1)]);
    await done;
    expect(store.getState()).toMatchObject({ results: [hit(2), hit(1)], isRefining: false });
  });

  it('clears without asking the core when the query is blank', async () => {
    store.setState({ results: [hit(1)], resultsForQuery: 'old' });
    await store.getState().performSearch('   ');
    expect(fake.argsOf('search')).toEqual([]);
    expect(store.getState()).toMatchObject({
      results: [],
      resultsForQuery: '',
      isSearching: false,
    });
  });

  it('drops every answer of a superseded search and never sends its late full pass', async () => {
    const held = holdSearches();
    const first = store.getState().performSearch('first');
    const second = store.getState().performSearch('second');
    await settle();
    held[1].answer([hit(20)]);
    await settle();
    held[0].answer([hit(10)]);
    await first;
    expect(store.getState().results).toEqual([hit(20)]);
    expect(held.map((search) => search.query)).toEqual(['first', 'second', 'second']);
    held[2].answer([hit(21)]);
    await second;
    expect(store.getState()).toMatchObject({ results: [hit(21)], resultsForQuery: 'second' });
  });

  it('drops the answers of a search that was cleared', async () => {
    const held = holdSearches();
    const search = store.getState().performSearch('notes');
    store.getState().clearSearch();
    await settle();
    held[0].answer([hit(1)]);
    await search;
    expect(store.getState()).toMatchObject({
      results: [],
      isSearching: false,
      resultsForQuery: null,
    });
  });

  it('ends on a failed quick pass without sending the full one', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    fake.refuse('search', 'mode_blocked:gaming');
    await store.getState().performSearch('notes');
    expect(searchModes()).toEqual(['keyword']);
    expect(store.getState()).toMatchObject({ isSearching: false, isRefining: false });
    expect(logged).toHaveBeenCalledWith('Search failed:', 'mode_blocked:gaming');
    logged.mockRestore();
  });

  it('keeps the quick hits when the full pass fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const held = holdSearches();
    const search = store.getState().performSearch('notes');
    await settle();
    held[0].answer([hit(1)]);
    await settle();
    held[1].fail('embedder not loaded');
    await search;
    expect(store.getState()).toMatchObject({
      results: [hit(1)],
      isSearching: false,
      isRefining: false,
    });
    vi.restoreAllMocks();
  });
});

describe('filters and saved views', () => {
  it('stores the mode "ask" as hybrid and resets to fresh defaults', () => {
    const { setFilter } = store.getState();
    setFilter('mode', 'ask');
    expect(store.getState().filters.mode).toBe('hybrid');
    setFilter('fileTypes', ['pdf']);
    store.getState().resetFilters();
    expect(store.getState().filters).toEqual(defaultSearchFilters);
    store.getState().filters.fileTypes.push('png');
    expect(defaultSearchFilters.fileTypes).toEqual([]);
  });

  it.each([
    ['{"fileTypes":["pdf"]}', { ...defaultSearchFilters, fileTypes: ['pdf'] }],
    [
      '{"mode":"exact","fileIds":[4],"noAutoTypeFilter":true}',
      { ...defaultSearchFilters, mode: 'exact' },
    ],
  ])('applies the saved filters %s over the defaults', (filters_json, filters) => {
    store.getState().setFilter('camera', 'X100');
    store.getState().applySavedView({ id: 1, name: 'v', filters_json, created_at: '' });
    expect(store.getState().filters).toEqual(filters);
  });

  it.each(['not json', '[1,2]', 'null'])(
    'keeps the filters when a view holds %j',
    (filters_json) => {
      const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
      store.getState().setFilter('camera', 'X100');
      const before = store.getState().filters;
      store.getState().applySavedView({ id: 1, name: 'v', filters_json, created_at: '' });
      expect(store.getState().filters).toBe(before);
      expect(logged.mock.calls[0][0]).toBe('Saved view has invalid filters_json:');
      logged.mockRestore();
    },
  );

  it('saves the current filters, reloads the views, and deletes one without reloading', async () => {
    const views = [
      { id: 2, name: 'Scans', filters_json: '{}', created_at: '' },
      { id: 1, name: 'Photos', filters_json: '{}', created_at: '' },
    ];
    fake
      .reply('save_view', () => null)
      .reply('list_views', () => views)
      .reply('delete_view', () => null);
    store.getState().setFilter('fileTypes', ['png']);
    await store.getState().saveCurrentAsView('Photos');
    expect(JSON.parse(fake.argsOf('save_view')[0].filtersJson as string)).toEqual(
      store.getState().filters,
    );
    expect(store.getState().savedViews).toEqual(views);
    await store.getState().deleteSavedView(2);
    expect(store.getState().savedViews.map((view) => view.id)).toEqual([1]);
    expect(fake.argsOf('list_views')).toHaveLength(1);
  });

  it('analyses only a query with text', async () => {
    fake.reply('analyze_query', () => ({ intent: 'visual', suggested_extensions: ['png'] }));
    await store.getState().analyzeCurrentQuery(' photos ');
    expect(fake.argsOf('analyze_query')).toEqual([{ query: ' photos ' }]);
    expect(store.getState().queryAnalysis?.intent).toBe('visual');
    await store.getState().analyzeCurrentQuery('  ');
    expect(store.getState().queryAnalysis).toBeNull();
    expect(fake.argsOf('analyze_query')).toHaveLength(1);
  });
});
