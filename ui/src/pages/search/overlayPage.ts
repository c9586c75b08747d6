// The overlay page's own store beside the page's `AppStore`, and the
// page-long listeners of the overlay: showings, window focus and indexing
// progress.

import { useStore } from 'zustand';
import * as core from '../../api/commands';
import { listen, onWindowFocusChanged } from '../../bridge';
import type { AppStore } from '../../store/types';
import { appStore } from '../pageStore';
import { countFirstRunOpen } from './firstRun';
import { createOverlayStore, type OverlayState, type OverlayStore } from './overlayState';

export const overlayStore = createOverlayStore(appStore);

export function useOverlay<Selected>(selector: (state: OverlayState) => Selected): Selected {
  return useStore(overlayStore, selector);
}

let firstRunTip: boolean | undefined;

/** Whether this page load shows the first-run tip; counted once per load. */
export const firstRunTipThisLoad = () => (firstRunTip ??= countFirstRunOpen());

export function dismissOverlay(): void {
  core.dismissOverlay().catch((error) => console.error('Failed to dismiss overlay:', error));
}

/** Starts the listeners that live as long as the page; returns what stops them. */
export function followOverlayEvents(app: AppStore, overlay: OverlayStore): () => void {
  const stops = [
    listen('overlay-shown', () => overlay.getState().overlayShown()),
    core.onIndexingProgress((progress) => overlay.getState().indexingProgress(progress)),
    onWindowFocusChanged((focused) => {
      if (focused) {
        const state = app.getState();
        void state.loadSettings();
        void state.loadPerformanceProfile();
        void state.loadAppMode();
      } else {
        // Stops a streaming answer or summary; the overlay stays on screen.
        core.cancelActiveLlmWork().catch(() => undefined);
      }
    }),
  ];
  return () => stops.forEach((stop) => void stop.then((unlisten) => unlisten()));
}
