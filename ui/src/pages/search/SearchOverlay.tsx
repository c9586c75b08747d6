// The search overlay's root: the scrim over the whole window (or, on a screen
// without a compositor, where see-through pixels would be black, nothing: the
// window then shows only the surfaces the page draws), the card (or the
// paused card), the surfaces around it, the rename dialog and the help panel.

import { useEffect, useRef, useState } from 'react';
import type { SearchResult } from '../../api/types';
import { followWindowSurfaces } from '../../lib/windowSurfaces';
import { startOverlay } from '../../store/eventBuses';
import { appStore, useAppStore } from '../pageStore';
import { filterKey } from './filterRules';
import { HelpPanel } from './HelpPanel';
import { FRAME, overlayLayout } from './layout';
import { useOverlayKeys } from './overlayKeys';
import { dismissOverlay, followOverlayEvents, overlayStore, useOverlay } from './overlayPage';
import { ChatPlacement, HelpButton, PreviewPlacement } from './OverlaySurfaces';
import { isPaletteQuery } from './palette';
import { PausedCard } from './PausedCard';
import { RenameDialog } from './RenameDialog';
import type { BlockedReason } from './ResultContextMenu';
import { activePin, pinnedDocOf } from './results';
import { SearchCard } from './SearchCard';
import { useResultRows } from './useResultRows';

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

/** A filter change re-runs a committed search (not on the first build). */
function useRefilterOnChange(key: string) {
  const lastKey = useRef(key);
  useEffect(() => {
    if (lastKey.current === key) return;
    lastKey.current = key;
    overlayStore.getState().filtersChanged();
  }, [key]);
}

export function SearchOverlay() {
  const query = useAppStore((state) => state.query);
  const filters = useAppStore((state) => state.filters);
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

  const layout = overlayLayout(useWindowWidth());
  // Without a compositor the window shows only what the page draws.
  useEffect(() => (overlay.composited ? undefined : followWindowSurfaces()), [overlay.composited]);
  useEffect(() => startOverlay(appStore), []);
  useEffect(() => followOverlayEvents(appStore, overlayStore), []);
  useRefilterOnChange(filterKey(filters));

  const rows = useResultRows();
  const onKeyDown = useOverlayKeys({ palette, query, rows });
  const scrimPress = useRef(false);

  const { pins, selection } = overlay;
  const previewTarget: SearchResult | undefined =
    pins.pins.length > 0 ? activePin(pins) : rows[selection.index];
  const previewWanted =
    !overlay.previewDismissed &&
    (pins.pins.length > 0 || (rows[selection.index] !== undefined && !palette));
  const showPreview = !paused && previewWanted && previewTarget && layout.preview.visible;

  const askAi = (row: SearchResult) => {
    const state = appStore.getState();
    state.createChatTab([pinnedDocOf(row)]);
    state.setChatOpen(true);
  };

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
          <SearchCard
            rows={rows}
            onAskAi={aiAllowed ? askAi : undefined}
            aiAllowed={aiAllowed}
            renameAllowed={renameAllowed}
            blockedReason={blockedReason}
          />
        )}
      </div>
      {showPreview && (
        <PreviewPlacement
          target={previewTarget}
          width={layout.preview.width}
          summariesEnabled={summariesAllowed && modeOk}
          onAskAi={aiAllowed ? askAi : undefined}
          blockedReason={aiAllowed ? blockedReason : null}
        />
      )}
      {aiAllowed && modeOk && chatOpen && (
        <ChatPlacement
          layout={layout.chat}
          onClose={() => appStore.getState().setChatOpen(false)}
        />
      )}
      {!overlay.helpOpen && <HelpButton onOpen={() => overlay.setHelpOpen(true)} />}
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
