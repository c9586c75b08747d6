// Esc closes the innermost open layer only: a menu over the filter bar, then
// the panel it sits in, then the page (the overlay itself). Every floating
// layer registers while it is open; the page's own Esc handling asks
// `closeInnermostLayer` first and goes on only when nothing was open.

import { useEffect, useLayoutEffect, useRef } from 'react';

const layers: { close: () => void }[] = [];

/** Closes the newest open layer; false when none is open. */
export function closeInnermostLayer(): boolean {
  const innermost = layers.at(-1);
  if (!innermost) return false;
  innermost.close();
  return true;
}

/** Keeps a layer on the stack while it is open; `close` runs on its Esc. */
export function useEscapeLayer(open: boolean, close: () => void): void {
  const closeRef = useRef(close);
  useLayoutEffect(() => {
    closeRef.current = close;
  });
  useEffect(() => {
    if (!open) return;
    const layer = { close: () => closeRef.current() };
    layers.push(layer);
    return () => {
      const at = layers.indexOf(layer);
      if (at >= 0) layers.splice(at, 1);
    };
  }, [open]);
}

// Pages without Esc handling of their own (the main window's popovers) still
// close their innermost layer; a handled Esc goes no further.
document.addEventListener('keydown', (event) => {
  if (event.key !== 'Escape' || event.defaultPrevented) return;
  if (closeInnermostLayer()) {
    event.preventDefault();
    event.stopImmediatePropagation();
  }
});
