// Rules shared by every dropdown and popover: where a floating panel goes,
// and that only one is open at a time (the page event "qs:dropdown-open",
// whose detail is the id of the one that opened).

import { useEffect, useId } from 'react';

export interface AnchorRect {
  left: number;
  top: number;
  bottom: number;
}

export interface Viewport {
  width: number;
  height: number;
}

export interface DropdownPlacement {
  left: number;
  top: number;
  width: number;
  maxHeight: number;
  flipped: boolean;
}

const EDGE = 12;
const GAP = 6;
const MIN_HEIGHT = 160;

/** Below the anchor when the panel fits there or there is more room below; above otherwise. */
export function placeDropdown(
  anchor: AnchorRect,
  width: number,
  wantedHeight = 380,
  bottomFraction = 1,
  viewport: Viewport = { width: window.innerWidth, height: window.innerHeight },
): DropdownPlacement {
  const { width: pageWidth, height: pageHeight } = viewport;
  const panelWidth = Math.min(width, pageWidth - 2 * EDGE);
  let left = anchor.left;
  if (left + panelWidth > pageWidth - EDGE) left = Math.max(EDGE, pageWidth - EDGE - panelWidth);
  if (left < EDGE) left = EDGE;

  const roomBelow = Math.min(
    Math.max(MIN_HEIGHT, pageHeight * bottomFraction - anchor.bottom - GAP),
    pageHeight - anchor.bottom - EDGE - GAP,
  );
  const roomAbove = anchor.top - EDGE - GAP;
  if (wantedHeight <= roomBelow || roomBelow >= roomAbove) {
    const maxHeight = Math.max(MIN_HEIGHT, roomBelow);
    return { left, top: anchor.bottom + GAP, width: panelWidth, maxHeight, flipped: false };
  }
  const maxHeight = Math.max(MIN_HEIGHT, roomAbove);
  const top = anchor.top - GAP - Math.min(wantedHeight, maxHeight);
  return { left, top, width: panelWidth, maxHeight, flipped: true };
}

const OPEN_EVENT = 'qs:dropdown-open';

/** A unique id for one dropdown or popover, stable for its lifetime. */
export const useDropdownId = useId;

export function announceDropdownOpen(id: string): void {
  window.dispatchEvent(new CustomEvent<string>(OPEN_EVENT, { detail: id }));
}

/** While open, closes when any other dropdown or popover announces itself. */
export function useCloseOnOtherDropdown(id: string, open: boolean, close: () => void): void {
  useEffect(() => {
    if (!open) return;
    const onOpen = (event: Event) => {
      if ((event as CustomEvent<string>).detail !== id) close();
    };
    window.addEventListener(OPEN_EVENT, onOpen);
    return () => window.removeEventListener(OPEN_EVENT, onOpen);
  }, [id, open, close]);
}
