// The overlay's keys: the help keys wherever the focus is, and the card's
// keys (Esc, ↑/↓, Enter) from the scrim or, with nothing focused, the body.

import { useEffect, useLayoutEffect, useRef, type KeyboardEvent } from 'react';
import type { SearchResult } from '../../api/types';
import { closeInnermostLayer } from '../../lib/escapeLayers';
import { dismissOverlay, overlayStore } from './overlayPage';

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

function useHelpKeys() {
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
}

/** The card's key handler, for the scrim; the body's keys reach it too. */
export function useOverlayKeys({
  palette,
  query,
  rows,
}: {
  palette: boolean;
  query: string;
  rows: SearchResult[];
}) {
  useHelpKeys();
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
    const overlay = overlayStore.getState();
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
  return onKeyDown;
}
