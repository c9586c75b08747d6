// The overlay page's own store beside the page's `AppStore`, and the
// page-long listeners of the overlay: showings (from the first script on),
// window focus and indexing progress.

import { useStore } from 'zustand';
import * as core from '../../api/commands';
import { onIndexingProgress } from '../../api/events';
import { listen, onWindowFocusChanged, windowPrepared } from '../../bridge';
import { attempt } from '../../store/attempt';
import type { AppStore } from '../../store/types';
import { appStore } from '../pageStore';
import { countFirstRunOpen } from './firstRun';
import { keysReleased } from './heldKeys';
import { createOverlayStore, type OverlayState, type OverlayStore } from './overlayState';

export const overlayStore = createOverlayStore(appStore);

/**
 * Runs once the page is on screen and draws again: after its next frame, as
 * the frames of a hidden page are held back until its window maps.
 */
function whenDrawn(run: () => void): void {
  const afterFrame = () => void requestAnimationFrame(() => requestAnimationFrame(run));
  if (document.visibilityState === 'visible') return afterFrame();
  const onChange = () => {
    if (document.visibilityState !== 'visible') return;
    document.removeEventListener('visibilitychange', onChange);
    afterFrame();
  };
  document.addEventListener('visibilitychange', onChange);
}

/**
 * The search field takes the keys, its text selected so that typing replaces
 * it: at once, before any key of this showing can arrive.
 */
function readyForTyping(): void {
  const field = document.querySelector<HTMLInputElement>('[data-qs-search-input]');
  field?.focus();
  field?.select();
}

const composited = (payload: { composited?: boolean } | null) => payload?.composited !== false;

// Followed from the page's first script on. Before its first showing the
// shell maps the window unseen while the page draws in the screen's way (a
// see-through scrim, or its cards alone without a compositor), so that the
// first showing finds the page drawn.
void listen<{ composited?: boolean } | null>('window-prepare', (prepare) => {
  overlayStore.getState().setComposited(composited(prepare));
  whenDrawn(() => void windowPrepared().catch(() => undefined));
});

// A showing that comes before the page has mounted still counts. Its other
// changes are applied once the window is on screen, since what changes while
// it is unmapped is not drawn when it maps.
void listen<{ composited?: boolean } | null>('overlay-shown', (shown) => {
  readyForTyping();
  whenDrawn(() => overlayStore.getState().overlayShown(composited(shown)));
});

export function useOverlay<Selected>(selector: (state: OverlayState) => Selected): Selected {
  return useStore(overlayStore, selector);
}

let firstRunTip: boolean | undefined;

/** Whether this page load shows the first-run tip; counted once per load. */
export const firstRunTipThisLoad = () => (firstRunTip ??= countFirstRunOpen());

export function dismissOverlay(): void {
  void keysReleased().then(() => attempt('Failed to dismiss overlay:', core.dismissOverlay));
}

/** Starts the listeners that live as long as the page; returns what stops them. */
export function followOverlayEvents(app: AppStore, overlay: OverlayStore): () => void {
  const stops = [
    onIndexingProgress((progress) => overlay.getState().indexingProgress(progress)),
    // Changes made in the main window take effect. Losing the focus stops
    // nothing: an answer goes on while the user looks at another window, and
    // the chat's Stop button ends it.
    onWindowFocusChanged((focused) => {
      if (!focused) return;
      const state = app.getState();
      void state.loadSettings();
      void state.loadPerformanceProfile();
      void state.loadAppMode();
    }),
  ];
  return () => stops.forEach((stop) => void stop.then((unlisten) => unlisten()));
}
