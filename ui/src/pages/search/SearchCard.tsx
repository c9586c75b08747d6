// The overlay's card: the search input, the first-run tip, then either the
// command palette or the filters, chips, saved views and the results (or the
// recent searches while the query is blank), with the key hints.

import { useEffect, useRef, useState } from 'react';
import type { SearchResult } from '../../api/types';
import { surface } from '../../lib/windowSurfaces';
import { appStore, useAppStore } from '../pageStore';
import { FirstRunTip, IndexingNotice, KeyHints, ResultHeader } from './CardParts';
import { CommandPalette, useCommandPalette } from './CommandPalette';
import { FilterBar } from './FilterBar';
import { FilterChips } from './FilterChips';
import { markFirstRunSeen } from './firstRun';
import { FRAME, PANEL } from './layout';
import { firstRunTipThisLoad, useOverlay } from './overlayPage';
import { isCommitted } from './overlayState';
import { isPaletteQuery } from './palette';
import { RecentSearches } from './RecentSearches';
import type { BlockedReason } from './ResultContextMenu';
import { ResultList } from './ResultList';
import { activePin } from './results';
import { SavedViewsBar } from './SavedViewsBar';
import { SearchInput } from './SearchInput';

export interface CardActions {
  rows: SearchResult[];
  /** Present where the feature is allowed. */
  onAskAi?: (row: SearchResult) => void;
  renameAllowed: boolean;
  aiAllowed: boolean;
  blockedReason: BlockedReason | null;
}

function Results({ rows, onAskAi, renameAllowed, blockedReason }: CardActions) {
  const query = useAppStore((state) => state.query);
  const isRefining = useAppStore((state) => state.isRefining);
  const searching = useAppStore((state) => state.isSearching || state.isRefining);
  const resultsForQuery = useAppStore((state) => state.resultsForQuery);
  const overlay = useOverlay((state) => state);
  const { similar, pins } = overlay;
  const committed = isCommitted({ query, resultsForQuery });
  const running = searching || Boolean(similar?.loading);
  // Each new search's list starts at its top.
  const region = useRef<HTMLDivElement>(null);
  useEffect(() => {
    region.current?.scrollTo?.({ top: 0 });
  }, [overlay.listEpoch]);

  const showHeader = Boolean(similar) || committed || running;
  const countShown = rows.length > 0 || !running;
  const headerCount = countShown
    ? similar
      ? rows.filter((row) => row.match_type !== 'source').length
      : rows.length
    : null;
  const notice = overlay.indexingNotice;
  return (
    <>
      {showHeader && (
        <ResultHeader
          count={headerCount}
          similar={Boolean(similar)}
          running={running}
          refining={isRefining}
        />
      )}
      <div ref={region} style={{ flex: 1, minHeight: 0, overflowY: 'auto' }}>
        {notice && notice.total > 0 && notice.done < notice.total && (
          <IndexingNotice done={notice.done} total={notice.total} />
        )}
        <ResultList
          rows={rows}
          selectedIndex={overlay.selection.index}
          onSelect={overlay.clickRow}
          onCtrlClick={overlay.ctrlClickRow}
          onFindSimilar={(fileId) => void overlay.findSimilar(fileId, rows)}
          onRename={renameAllowed ? overlay.setRenameTarget : undefined}
          onAskAi={onAskAi}
          blockedReason={blockedReason}
          pinnedFileIds={pins.pins.map((pin) => pin.file_id)}
          activePinFileId={pins.pins.length > 0 ? (activePin(pins)?.file_id ?? null) : null}
          similarSourceFileId={similar?.sourceFileId ?? null}
          searching={running}
          queryText={similar ? `Similar to: ${similar.label}` : query}
          committed={Boolean(similar) || committed}
        />
      </div>
    </>
  );
}

/** The filters and what they find, below the input while no palette command is typed. */
function SearchBody(actions: CardActions) {
  const query = useAppStore((state) => state.query);
  const filters = useAppStore((state) => state.filters);
  const setFilter = useAppStore((state) => state.setFilter);
  const searchHistory = useAppStore((state) => state.searchHistory);
  const advancedFiltersOpen = useAppStore((state) => state.advancedFiltersOpen);
  const overlay = useOverlay((state) => state);
  const queryBlank = !query.trim();
  const clearAll = () => {
    const { resetFilters } = appStore.getState();
    resetFilters();
    setFilter('mode', filters.mode);
  };
  return (
    <>
      <FilterBar
        showing={overlay.showCounter}
        filters={filters}
        onModeChange={overlay.changeMode}
        setFilter={setFilter}
        sortKey={overlay.sortKey}
        sortDirection={overlay.sortDirection}
        onSortChange={overlay.setSort}
      />
      <FilterChips filters={filters} setFilter={setFilter} onClearAll={clearAll} />
      {advancedFiltersOpen && <SavedViewsBar filters={filters} showing={overlay.showCounter} />}
      {overlay.similar || !queryBlank ? (
        <Results {...actions} />
      ) : (
        <RecentSearches history={searchHistory} onPick={overlay.runRecentSearch} />
      )}
      {!queryBlank && <KeyHints />}
    </>
  );
}

export function SearchCard(actions: CardActions) {
  const query = useAppStore((state) => state.query);
  const isSearching = useAppStore((state) => state.isSearching);
  const isRefining = useAppStore((state) => state.isRefining);
  const resultsForQuery = useAppStore((state) => state.resultsForQuery);
  const chatOpen = useAppStore((state) => state.chatOpen);
  const overlay = useOverlay((state) => state);
  const similar = overlay.similar;
  const palette = isPaletteQuery(query);
  const committed = isCommitted({ query, resultsForQuery });
  const running = isSearching || isRefining || Boolean(similar?.loading);
  const [showTip, setShowTip] = useState(firstRunTipThisLoad);
  const palettePicker = useCommandPalette(query, {
    clearQuery: () => overlay.changeQuery(''),
    reloadHistory: () => appStore.getState().loadSearchHistory(),
  });
  const { aiAllowed, blockedReason } = actions;
  return (
    <section
      {...surface}
      aria-label="Quillstone Search"
      className="animate-in"
      style={{
        display: 'flex',
        flexDirection: 'column',
        maxHeight: FRAME.card,
        ...PANEL,
      }}
    >
      <SearchInput
        value={query}
        onChange={overlay.changeQuery}
        searching={isSearching || Boolean(similar?.loading)}
        refining={isRefining}
        similarLabel={similar?.label ?? null}
        onLeaveSimilar={overlay.leaveSimilar}
        chatOpen={chatOpen}
        onToggleChat={aiAllowed ? () => appStore.getState().toggleChat() : undefined}
        chatBlockedReason={aiAllowed ? blockedReason : undefined}
        showEnterHint={!similar && Boolean(query.trim()) && !committed && !running}
        onPaletteKey={palettePicker.onKey}
      />
      {showTip && !palette && (
        <FirstRunTip
          onClose={() => {
            markFirstRunSeen();
            setShowTip(false);
          }}
        />
      )}
      {palette ? (
        <CommandPalette
          matches={palettePicker.matches}
          highlight={palettePicker.highlight}
          onHighlight={palettePicker.setHighlight}
          onRun={palettePicker.run}
        />
      ) : (
        <SearchBody {...actions} />
      )}
    </section>
  );
}
