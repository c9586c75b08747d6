// Search state of the overlay: the two-pass search with stale answers
// dropped, filters, history, saved views and the query analysis.

import * as core from '../api/commands';
import type { SavedView, SearchFilters } from '../api/types';
import { defaultSearchFilters, freshSearchFilters } from '../lib/constants';
import { attempt, FAILED } from './attempt';
import type { SearchSlice, SliceCreator } from './types';

const TOP_K = 50;

/** The saved filters laid over the defaults; null when the text is not a JSON object. */
function filtersFromSavedView(view: SavedView): SearchFilters | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(view.filters_json);
  } catch (error) {
    console.error('Saved view has invalid filters_json:', error);
    return null;
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) {
    console.error('Saved view has invalid filters_json:', view.filters_json);
    return null;
  }
  // Only the keys the frontend sends; anything else a stored view holds stays behind.
  const filters = freshSearchFilters();
  for (const key of Object.keys(defaultSearchFilters) as (keyof SearchFilters)[]) {
    if (key in parsed) Object.assign(filters, { [key]: (parsed as SearchFilters)[key] });
  }
  return filters;
}

export const createSearchSlice: SliceCreator<SearchSlice> = (set, get) => {
  // Every search takes the next number; an answer is used only while its
  // number is still the newest one.
  let searchSequence = 0;

  return {
    query: '',
    results: [],
    isSearching: false,
    isRefining: false,
    resultsForQuery: null,
    filters: freshSearchFilters(),
    searchHistory: [],
    savedViews: [],
    queryAnalysis: null,
    advancedFiltersOpen: false,

    setQuery: (query) => set({ query }),

    clearSearch() {
      searchSequence += 1;
      set({
        query: '',
        results: [],
        isSearching: false,
        isRefining: false,
        resultsForQuery: null,
        queryAnalysis: null,
      });
    },

    async performSearch(query) {
      if (!query.trim()) {
        set({ results: [], isSearching: false, isRefining: false, resultsForQuery: '' });
        return;
      }
      const ticket = ++searchSequence;
      const isCurrent = () => ticket === searchSequence;
      const filters = get().filters;
      const resultsForQuery = query.trim();
      set({ isSearching: true, isRefining: false, resultsForQuery: null });
      try {
        if (filters.mode === 'hybrid' || filters.mode === 'semantic') {
          const quick = await core.search(query, TOP_K, { ...filters, mode: 'keyword' });
          // A newer search owns the core now: a late full pass would cancel its work there.
          if (!isCurrent()) return;
          set({ results: quick, isSearching: false, isRefining: true, resultsForQuery });
        }
        const full = await core.search(query, TOP_K, filters);
        if (isCurrent()) {
          set({ results: full, isSearching: false, isRefining: false, resultsForQuery });
        }
      } catch (error) {
        if (!isCurrent()) return;
        console.error('Search failed:', error);
        set({ isSearching: false, isRefining: false });
      }
    },

    setFilter(key, value) {
      const stored = key === 'mode' && value === 'ask' ? 'hybrid' : value;
      set((state) => ({ filters: { ...state.filters, [key]: stored } }));
    },

    resetFilters: () => set({ filters: freshSearchFilters() }),

    async loadSearchHistory() {
      const rows = await attempt('Failed to load search history:', core.getSearchHistory);
      if (rows !== FAILED) set({ searchHistory: rows });
    },

    async analyzeCurrentQuery(query) {
      if (!query.trim()) {
        set({ queryAnalysis: null });
        return;
      }
      const analysis = await attempt('analyzeQuery failed:', () => core.analyzeQuery(query));
      if (analysis !== FAILED) set({ queryAnalysis: analysis });
    },

    async loadSavedViews() {
      const views = await attempt('Failed to load saved views:', core.listViews);
      if (views !== FAILED) set({ savedViews: views });
    },

    async saveCurrentAsView(name) {
      const views = await attempt('Failed to save view:', async () => {
        await core.saveView(name, JSON.stringify(get().filters));
        return core.listViews();
      });
      if (views !== FAILED) set({ savedViews: views });
    },

    async deleteSavedView(id) {
      const deleted = await attempt('Failed to delete view:', () => core.deleteView(id));
      if (deleted === FAILED) return;
      set((state) => ({ savedViews: state.savedViews.filter((view) => view.id !== id) }));
    },

    applySavedView(view) {
      const filters = filtersFromSavedView(view);
      if (filters) set({ filters });
    },

    setAdvancedFiltersOpen: (open) => set({ advancedFiltersOpen: open }),
  };
};
