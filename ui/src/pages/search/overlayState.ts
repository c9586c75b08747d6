// The overlay's own state, which outlives every showing of its card: the
// selection, sort, pins, find-similar mode, open panels and the indexing
// notice; and the rules that turn edits, Enter, mode and filter changes into
// searches. The counter here cancels searches that were scheduled but not
// yet started; the store's own counter drops replies of superseded ones.

import { createStore, type StoreApi } from 'zustand/vanilla';
import * as core from '../../api/commands';
import type { IndexingProgress, SearchMode, SearchResult } from '../../api/types';
import { announceDropdownOpen } from '../../lib/dropdown';
import { attempt, FAILED } from '../../store/attempt';
import type { AppStore, AppStoreState } from '../../store/types';
import {
  followSelection,
  orderRows,
  pinsAfterPlainClick,
  removePin,
  similarRows,
  stepSelection,
  togglePin,
  type Pins,
  type Selection,
  type SortDirection,
  type SortKey,
} from './results';

export const FILTER_RESEARCH_DELAY_MS = 80;
// The name a showing closes every open menu with, as a menu that opens would.
const SHOWING = 'overlay-shown';
const SIMILAR_TOP_K = 20;

export interface SimilarState {
  label: string;
  rows: SearchResult[];
  loading: boolean;
  sourceFileId: number;
  savedQuery: string;
}

export interface IndexingNotice {
  done: number;
  total: number;
}

export interface OverlayState {
  selection: Selection;
  sortKey: SortKey;
  sortDirection: SortDirection;
  similar: SimilarState | null;
  pins: Pins;
  previewDismissed: boolean;
  renameTarget: SearchResult | null;
  helpOpen: boolean;
  showCounter: number;
  /** Whether the screen shows see-through windows: a scrim over it, else an opaque panel. */
  composited: boolean;
  /** Counts the result lists of new searches, so the list can start at its top again. */
  listEpoch: number;
  /**
   * The rows from the top to the one the user moved to while the full pass
   * ran, which stay where they were when its answer comes; empty otherwise.
   */
  keptRows: SearchResult[];
  indexingNotice: IndexingNotice | null;

  changeQuery(text: string): void;
  submit(): void;
  changeMode(mode: SearchMode): void;
  filtersChanged(): void;
  runRecentSearch(query: string): void;
  selectIndex(index: number, rows: SearchResult[]): void;
  moveSelection(step: 1 | -1, rows: SearchResult[]): void;
  syncSelection(rows: SearchResult[]): void;
  clickRow(index: number, row: SearchResult): void;
  ctrlClickRow(row: SearchResult): void;
  activatePin(position: number): void;
  unpin(position: number): void;
  dismissPreview(): void;
  setSort(key: SortKey, direction: SortDirection): void;
  findSimilar(fileId: number, rows: SearchResult[]): Promise<void>;
  leaveSimilar(): void;
  setRenameTarget(row: SearchResult | null): void;
  setHelpOpen(open: boolean): void;
  setComposited(composited: boolean): void;
  overlayShown(composited: boolean): void;
  indexingProgress(progress: IndexingProgress): void;
}

export type OverlayStore = StoreApi<OverlayState>;

/** The results on screen belong to the text in the input. */
export function isCommitted(state: Pick<AppStoreState, 'query' | 'resultsForQuery'>): boolean {
  const trimmed = state.query.trim();
  return trimmed !== '' && trimmed === state.resultsForQuery;
}

const IDLE_STAGES = new Set(['idle', 'complete', 'error', 'stopped']);

export function createOverlayStore(app: AppStore): OverlayStore {
  let searchCounter = 0;
  let filterTimer: ReturnType<typeof setTimeout> | undefined;

  const store = createStore<OverlayState>()((set, get) => {
    // The query of the last submission, so that a second Enter while it runs
    // does not start it again.
    let submitted: string | null = null;

    /**
     * Runs `search` later, unless a newer edit or search took its turn
     * meanwhile. A new search's list starts at its first row, scrolled to the
     * top: the previous query's selection means nothing to it.
     */
    const scheduleSearch = (delayMs: number, query: () => string) => {
      const ticket = ++searchCounter;
      clearTimeout(filterTimer);
      const run = () => {
        if (ticket !== searchCounter) return;
        set((state) => ({
          selection: { index: 0, rememberedFileId: null },
          listEpoch: state.listEpoch + 1,
          keptRows: [],
        }));
        submitted = query();
        void app.getState().performSearch(submitted);
      };
      if (delayMs > 0) filterTimer = setTimeout(run, delayMs);
      else setTimeout(run, 0);
    };

    return {
      selection: { index: 0, rememberedFileId: null },
      sortKey: 'relevance',
      sortDirection: 'desc',
      similar: null,
      pins: { pins: [], active: 0 },
      previewDismissed: false,
      renameTarget: null,
      helpOpen: false,
      showCounter: 0,
      composited: true,
      listEpoch: 0,
      keptRows: [],
      indexingNotice: null,

      changeQuery(text) {
        const state = app.getState();
        if (text === '') state.clearSearch();
        else state.setQuery(text);
        searchCounter += 1;
        submitted = null;
        set({
          selection: { index: 0, rememberedFileId: null },
          similar: null,
          pins: { pins: [], active: 0 },
          previewDismissed: false,
          keptRows: [],
        });
      },

      submit() {
        const state = app.getState();
        const query = state.query.trim();
        if (!query) return;
        if (query === submitted && (state.isSearching || state.isRefining)) return;
        void app.getState().analyzeCurrentQuery(query);
        scheduleSearch(0, () => query);
      },

      changeMode(mode) {
        app.getState().setFilter('mode', mode);
        if (isCommitted(app.getState())) scheduleSearch(0, () => app.getState().query);
        else searchCounter += 1;
      },

      filtersChanged() {
        if (isCommitted(app.getState())) {
          scheduleSearch(FILTER_RESEARCH_DELAY_MS, () => app.getState().query.trim());
        }
      },

      runRecentSearch(query) {
        get().changeQuery(query);
        void app.getState().analyzeCurrentQuery(query);
        scheduleSearch(0, () => query);
      },

      selectIndex(index, rows) {
        set({ selection: { index, rememberedFileId: rows[index]?.file_id ?? null } });
      },

      moveSelection(step, rows) {
        get().selectIndex(stepSelection(get().selection.index, step, rows.length), rows);
      },

      syncSelection(rows) {
        const current = get().selection;
        const next = followSelection(rows, current);
        if (next.index !== current.index || next.rememberedFileId !== current.rememberedFileId) {
          set({ selection: next });
        }
      },

      clickRow(index, row) {
        set((state) => ({
          selection: { index, rememberedFileId: row.file_id },
          previewDismissed: false,
          pins: pinsAfterPlainClick(state.pins, row),
        }));
      },

      ctrlClickRow: (row) =>
        set((state) => ({ pins: togglePin(state.pins, row), previewDismissed: false })),

      activatePin: (position) => set((state) => ({ pins: { ...state.pins, active: position } })),

      unpin: (position) => set((state) => ({ pins: removePin(state.pins, position) })),

      dismissPreview: () => set({ previewDismissed: true, pins: { pins: [], active: 0 } }),

      setSort: (sortKey, sortDirection) => set({ sortKey, sortDirection, keptRows: [] }),

      async findSimilar(fileId, rows) {
        const source = rows.find((row) => row.file_id === fileId);
        const similar: SimilarState = {
          label: source?.filename ?? 'file',
          rows: [],
          loading: true,
          sourceFileId: fileId,
          savedQuery: app.getState().query,
        };
        set({ similar });
        const answer = await attempt('Find similar failed:', () =>
          core.findSimilarFiles(fileId, SIMILAR_TOP_K),
        );
        const found = answer === FAILED ? [] : similarRows(source, answer);
        // Left or replaced meanwhile: the reply belongs to nobody.
        if (get().similar !== similar) return;
        set({
          similar: { ...similar, rows: found, loading: false },
          selection: { index: 0, rememberedFileId: found[0]?.file_id ?? null },
        });
      },

      leaveSimilar() {
        const saved = get().similar?.savedQuery ?? '';
        set({ similar: null });
        if (saved) {
          app.getState().setQuery(saved);
          void app.getState().performSearch(saved);
        }
      },

      setRenameTarget: (renameTarget) => set({ renameTarget }),
      setHelpOpen: (helpOpen) => set({ helpOpen }),
      setComposited: (composited) => set({ composited }),
      overlayShown(composited) {
        set((state) => ({ showCounter: state.showCounter + 1, composited }));
        // Whatever floated over the card last time is gone.
        announceDropdownOpen(SHOWING);
      },

      indexingProgress(progress) {
        set({
          indexingNotice: IDLE_STAGES.has(progress?.stage)
            ? null
            : { done: progress.files_processed, total: progress.files_total },
        });
      },
    };
  });

  // The full answer of a search replaces its quick one: a row the user moved
  // to meanwhile stays where it is, with the rows above it.
  app.subscribe((now, before) => {
    const refined =
      before.isRefining &&
      !now.isRefining &&
      now.results !== before.results &&
      now.resultsForQuery === before.resultsForQuery;
    const { selection, similar, sortKey, sortDirection } = store.getState();
    if (!refined || similar || selection.rememberedFileId === null) return;
    const shown = orderRows(before.results, sortKey, sortDirection);
    store.setState({ keptRows: shown.slice(0, selection.index + 1) });
  });
  return store;
}
