// The search overlay's root: the scrim over the whole window (or, on a screen
// without a compositor, where see-through pixels would be black, nothing: the
// window then shows only the surfaces the page draws), the card with input,
// filters, chips, saved views and results (or the paused card), the preview
// to its right, the help button and panel, and the overlay's keys.

import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { CircleHelp } from 'lucide-react';
import type { SearchResult } from '../../api/types';
import { closeInnermostLayer, useEscapeLayer } from '../../lib/escapeLayers';
import { followWindowSurfaces, surface } from '../../lib/windowSurfaces';
import { startOverlay } from '../../store/eventBuses';
import { appStore, useAppStore } from '../pageStore';
import { ChatPanel } from './chat/ChatPanel';
import { CommandPalette, useCommandPalette } from './CommandPalette';
import { FirstRunTip, IndexingNotice, KeyHints, ResultHeader } from './CardParts';
import { FilterBar } from './FilterBar';
import { FilterChips } from './FilterChips';
import { filterKey } from './filterRules';
import { markFirstRunSeen } from './firstRun';
import { HelpPanel } from './HelpPanel';
import { overlayLayout, type OverlayLayout } from './layout';
import {
  dismissOverlay,
  firstRunTipThisLoad,
  followOverlayEvents,
  overlayStore,
  useOverlay,
} from './overlayPage';
import { isCommitted } from './overlayState';
import { isPaletteQuery } from './palette';
import { PausedCard } from './PausedCard';
import { PreviewPanel } from './PreviewPanel';
import { RecentSearches } from './RecentSearches';
import { RenameDialog } from './RenameDialog';
import type { BlockedReason } from './ResultContextMenu';
import { ResultList } from './ResultList';
import { activePin, keepRowsAbove, orderRows, pinnedDocOf, rowsOnHand } from './results';
import { SavedViewsBar } from './SavedViewsBar';
import { SearchInput } from './SearchInput';

// Where the card, preview and chat start and how tall they may be.
const FRAME = { top: '12vh', card: '60vh', side: '70vh', chat: 'min(70vh, 720px)' };

function isTextEntry(element: EventTarget | null): boolean {
  if (!(element instanceof HTMLElement)) return false;
  return (
    element instanceof HTMLInputElement ||
    element instanceof HTMLTextAreaElement ||
    element.isContentEditable
  );
}

const isSearchInput = (element: EventTarget | null) =>
  element instanceof HTMLElement && element.dataset.qsSearchInput === '1';

function useWindowWidth(): number {
  const [width, setWidth] = useState(window.innerWidth);
  useEffect(() => {
    let ratioQuery: MediaQueryList | undefined;
    const update = () => {
      setWidth(window.innerWidth);
      const ratio = window.devicePixelRatio || 1;
      document.documentElement.style.setProperty('--overlay-edge-pad', `${16 / ratio}px`);
      ratioQuery?.removeEventListener('change', update);
      ratioQuery = window.matchMedia?.(`(resolution: ${ratio}dppx)`);
      ratioQuery?.addEventListener('change', update);
    };
    update();
    window.addEventListener('resize', update);
    return () => {
      window.removeEventListener('resize', update);
      ratioQuery?.removeEventListener('change', update);
    };
  }, []);
  return width;
}

/** Allowed unless the profile is `lite` or the feature is switched off. */
function useFeatureAllowed(feature: 'rag' | 'rename' | 'summaries'): boolean {
  return useAppStore((state) => {
    const performance = state.performance;
    if (!performance) return true;
    return performance.profile !== 'lite' && performance.features?.[feature] !== false;
  });
}

/** The chat beside the card when there is room, else centred over a dimming layer. */
function ChatPlacement({
  layout,
  onClose,
}: {
  layout: OverlayLayout['chat'];
  onClose: () => void;
}) {
  const side = layout.placement === 'side';
  // Over the card it is a layer of its own that Esc closes first.
  useEscapeLayer(!side, onClose);
  return (
    <>
      {!side && (
        <div
          onClick={onClose}
          className="animate-in"
          style={{ position: 'fixed', inset: 0, zIndex: 30, background: 'rgba(0,0,0,0.35)' }}
        />
      )}
      <aside
        {...surface}
        aria-label="AI chat"
        className={side ? 'animate-slide-left' : 'animate-in'}
        style={{
          position: 'fixed',
          top: FRAME.top,
          zIndex: side ? 1 : 31,
          width: layout.width,
          height: FRAME.chat,
          ...(side ? { right: layout.right } : { left: 0, right: 0, margin: '0 auto' }),
          overflow: 'hidden',
          borderRadius: 14,
          background: 'var(--overlay-bg)',
          boxShadow: 'var(--overlay-shadow)',
          color: 'var(--overlay-text)',
        }}
      >
        <ChatPanel onClose={onClose} />
      </aside>
    </>
  );
}

export function SearchOverlay() {
  const query = useAppStore((state) => state.query);
  const results = useAppStore((state) => state.results);
  const isSearching = useAppStore((state) => state.isSearching);
  const isRefining = useAppStore((state) => state.isRefining);
  const resultsForQuery = useAppStore((state) => state.resultsForQuery);
  const filters = useAppStore((state) => state.filters);
  const setFilter = useAppStore((state) => state.setFilter);
  const resetFilters = useAppStore((state) => state.resetFilters);
  const searchHistory = useAppStore((state) => state.searchHistory);
  const advancedFiltersOpen = useAppStore((state) => state.advancedFiltersOpen);
  const chatOpen = useAppStore((state) => state.chatOpen);
  const appMode = useAppStore((state) => state.appMode);
  const overlay = useOverlay((state) => state);

  const aiAllowed = useFeatureAllowed('rag');
  const renameAllowed = useFeatureAllowed('rename');
  const summariesAllowed = useFeatureAllowed('summaries');
  const modeOk = appMode === null || appMode === 'active';
  const blockedReason: BlockedReason | null =
    appMode === 'performance' || appMode === 'gaming' ? appMode : null;
  const paused = appMode === 'gaming';
  const palette = isPaletteQuery(query);
  const committed = isCommitted({ query, resultsForQuery });
  const similar = overlay.similar;
  const running = isSearching || isRefining || Boolean(similar?.loading);

  const layout = overlayLayout(useWindowWidth());
  // Without a compositor the window shows only what the page draws.
  useEffect(() => (overlay.composited ? undefined : followWindowSurfaces()), [overlay.composited]);
  // Each new search's list starts at its top.
  const resultsRegion = useRef<HTMLDivElement>(null);
  useEffect(() => {
    resultsRegion.current?.scrollTo?.({ top: 0 });
  }, [overlay.listEpoch]);
  const [showTip, setShowTip] = useState(firstRunTipThisLoad);

  useEffect(() => startOverlay(appStore), []);
  useEffect(() => followOverlayEvents(appStore, overlayStore), []);

  // A filter change re-runs a committed search (not on the first build).
  const key = filterKey(filters);
  const lastKey = useRef(key);
  useEffect(() => {
    if (lastKey.current === key) return;
    lastKey.current = key;
    overlayStore.getState().filtersChanged();
  }, [key]);

  // Help keys, wherever the focus is.
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && event.key === '/') {
        event.preventDefault();
        overlayStore.getState().setHelpOpen(true);
      } else if (
        (event.key === '?' || (event.key === '/' && event.shiftKey)) &&
        !isTextEntry(event.target)
      ) {
        overlayStore.getState().setHelpOpen(true);
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  // The rows last shown, kept from render to render.
  const [memory, setMemory] = useState<SearchResult[]>([]);
  const onHand = rowsOnHand(
    { query, committed, running: isSearching || isRefining, results },
    memory,
  );
  if (onHand.memory !== memory) setMemory(onHand.memory);
  const { sortKey, sortDirection } = overlay;
  const keptRows = overlay.keptRows;
  const rows = useMemo(
    () =>
      similar
        ? similar.rows
        : keepRowsAbove(keptRows, orderRows(onHand.rows, sortKey, sortDirection)),
    [similar, keptRows, onHand.rows, sortKey, sortDirection],
  );
  const selectedIndex = overlay.selection.index;
  useEffect(() => overlayStore.getState().syncSelection(rows), [rows, selectedIndex]);

  const palettePicker = useCommandPalette(query, {
    clearQuery: () => overlay.changeQuery(''),
    reloadHistory: () => appStore.getState().loadSearchHistory(),
  });

  const onKeyDown = (event: KeyboardEvent | globalThis.KeyboardEvent) => {
    const target = event.target;
    const keysForList = isSearchInput(target) || !isTextEntry(target);
    // Esc closes the innermost open layer (a menu, the help, a dialog) first.
    if (event.key === 'Escape' && closeInnermostLayer()) {
      event.preventDefault();
      event.stopPropagation();
      return;
    }
    if (palette) {
      if (event.key === 'Escape') dismissOverlay();
      return;
    }
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      if (!keysForList) return;
      event.preventDefault();
      overlay.moveSelection(event.key === 'ArrowDown' ? 1 : -1, rows);
    } else if (event.key === 'Escape') {
      dismissOverlay();
    } else if (event.key === 'Enter' && keysForList && query.trim()) {
      event.preventDefault();
      overlay.submit();
    }
  };

  // With nothing focused (the paused card, a click on bare card space) keys
  // land on the body, outside the scrim: they count as the overlay's too.
  const keyHandler = useRef(onKeyDown);
  useLayoutEffect(() => {
    keyHandler.current = onKeyDown;
  });
  useEffect(() => {
    const onBodyKey = (event: globalThis.KeyboardEvent) => {
      if (event.target === document.body) keyHandler.current(event);
    };
    document.addEventListener('keydown', onBodyKey);
    return () => document.removeEventListener('keydown', onBodyKey);
  }, []);

  const scrimPress = useRef(false);

  const pins = overlay.pins;
  const previewTarget: SearchResult | undefined =
    pins.pins.length > 0 ? activePin(pins) : rows[selectedIndex];
  const previewWanted =
    !overlay.previewDismissed &&
    (pins.pins.length > 0 || (rows.length > 0 && rows[selectedIndex] !== undefined && !palette));
  const showPreview = !paused && previewWanted && previewTarget && layout.preview.visible;

  const askAi = (row: SearchResult) => {
    const state = appStore.getState();
    state.createChatTab([pinnedDocOf(row)]);
    state.setChatOpen(true);
  };

  const clearAll = () => {
    const mode = filters.mode;
    resetFilters();
    setFilter('mode', mode);
  };

  const queryBlank = !query.trim();
  const showResults = Boolean(similar) || !queryBlank;
  const showHeader = Boolean(similar) || (!queryBlank && (committed || running));
  const showEnterHint = !similar && !queryBlank && !committed && !running;
  const countShown = rows.length > 0 || !running;
  const headerCount = countShown
    ? similar
      ? rows.filter((row) => row.match_type !== 'source').length
      : rows.length
    : null;
  const notice = overlay.indexingNotice;

  return (
    <div
      data-testid="overlay-scrim"
      onKeyDown={onKeyDown}
      onMouseDown={(event) => {
        scrimPress.current = event.target === event.currentTarget;
      }}
      onMouseUp={(event) => {
        const dismiss = scrimPress.current && event.target === event.currentTarget;
        scrimPress.current = false;
        if (dismiss) dismissOverlay();
      }}
      data-scrim={overlay.composited ? 'see-through' : 'none'}
      style={{
        position: 'fixed',
        inset: 0,
        background: overlay.composited ? 'var(--overlay-scrim)' : 'transparent',
      }}
    >
      <div
        className="overlay-content-anim"
        style={{
          position: 'fixed',
          top: FRAME.top,
          left: 0,
          right: 0,
          margin: '0 auto',
          width: 680,
          maxWidth: '92vw',
        }}
      >
        {paused ? (
          <PausedCard onResume={() => void appStore.getState().setAppModeAction('active')} />
        ) : (
          <section
            {...surface}
            aria-label="Quillstone Search"
            className="animate-in"
            style={{
              display: 'flex',
              flexDirection: 'column',
              maxHeight: FRAME.card,
              overflow: 'hidden',
              borderRadius: 14,
              background: 'var(--overlay-bg)',
              boxShadow: 'var(--overlay-shadow)',
              color: 'var(--overlay-text)',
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
              showEnterHint={showEnterHint}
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
              <>
                <FilterBar
                  showing={overlay.showCounter}
                  filters={filters}
                  onModeChange={overlay.changeMode}
                  setFilter={setFilter}
                  sortKey={sortKey}
                  sortDirection={sortDirection}
                  onSortChange={overlay.setSort}
                />
                <FilterChips filters={filters} setFilter={setFilter} onClearAll={clearAll} />
                {advancedFiltersOpen && (
                  <SavedViewsBar filters={filters} showing={overlay.showCounter} />
                )}
                {showResults ? (
                  <>
                    {showHeader && (
                      <ResultHeader
                        count={headerCount}
                        similar={Boolean(similar)}
                        running={running}
                        refining={isRefining}
                      />
                    )}
                    <div ref={resultsRegion} style={{ flex: 1, minHeight: 0, overflowY: 'auto' }}>
                      {notice && notice.total > 0 && notice.done < notice.total && (
                        <IndexingNotice done={notice.done} total={notice.total} />
                      )}
                      <ResultList
                        rows={rows}
                        selectedIndex={selectedIndex}
                        onSelect={overlay.clickRow}
                        onCtrlClick={overlay.ctrlClickRow}
                        onFindSimilar={(fileId) => void overlay.findSimilar(fileId, rows)}
                        onRename={renameAllowed ? overlay.setRenameTarget : undefined}
                        onAskAi={aiAllowed ? askAi : undefined}
                        blockedReason={blockedReason}
                        pinnedFileIds={pins.pins.map((pin) => pin.file_id)}
                        activePinFileId={
                          pins.pins.length > 0 ? (activePin(pins)?.file_id ?? null) : null
                        }
                        similarSourceFileId={similar?.sourceFileId ?? null}
                        searching={running}
                        queryText={similar ? `Similar to: ${similar.label}` : query}
                        committed={Boolean(similar) || committed}
                      />
                    </div>
                  </>
                ) : (
                  <RecentSearches history={searchHistory} onPick={overlay.runRecentSearch} />
                )}
                {!queryBlank && <KeyHints />}
              </>
            )}
          </section>
        )}
      </div>
      {showPreview && (
        <aside
          {...surface}
          aria-label="Preview"
          className="animate-slide-right"
          style={{
            position: 'fixed',
            top: FRAME.top,
            left: `calc(50% + 340px + 12px)`,
            width: layout.preview.width,
            maxHeight: FRAME.side,
            display: 'flex',
            flexDirection: 'column',
            overflow: 'hidden',
            borderRadius: 14,
            background: 'var(--overlay-bg)',
            boxShadow: 'var(--overlay-shadow)',
            color: 'var(--overlay-text)',
          }}
        >
          <PreviewPanel
            showing={overlay.showCounter}
            target={previewTarget}
            pins={pins.pins}
            activePin={pins.active}
            onActivatePin={overlay.activatePin}
            onUnpin={overlay.unpin}
            onDismiss={overlay.dismissPreview}
            summariesEnabled={summariesAllowed && modeOk}
            query={query}
            onAskAi={aiAllowed ? askAi : undefined}
            blockedReason={aiAllowed ? blockedReason : null}
          />
        </aside>
      )}
      {aiAllowed && modeOk && chatOpen && (
        <ChatPlacement
          layout={layout.chat}
          onClose={() => appStore.getState().setChatOpen(false)}
        />
      )}
      {!overlay.helpOpen && (
        <button
          {...surface}
          type="button"
          title="Help (Ctrl+/)"
          aria-label="Help"
          onClick={() => overlay.setHelpOpen(true)}
          style={{
            position: 'fixed',
            right: 'calc(20px + var(--overlay-edge-pad, 16px))',
            bottom: 'calc(20px + var(--overlay-edge-pad, 16px))',
            zIndex: 50,
            width: 42,
            height: 42,
            borderRadius: '50%',
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            cursor: 'pointer',
            color: 'var(--overlay-text-secondary)',
            background: 'var(--overlay-bg)',
            boxShadow: 'var(--overlay-shadow)',
          }}
        >
          <CircleHelp size={20} />
        </button>
      )}
      {overlay.renameTarget && (
        <RenameDialog
          open
          fileId={overlay.renameTarget.file_id}
          currentName={overlay.renameTarget.filename}
          extension={overlay.renameTarget.extension}
          onClose={() => overlay.setRenameTarget(null)}
          onRenamed={() => {
            const current = appStore.getState().query;
            if (current.trim()) void appStore.getState().performSearch(current);
          }}
        />
      )}
      <HelpPanel open={overlay.helpOpen} onClose={() => overlay.setHelpOpen(false)} />
    </div>
  );
}
