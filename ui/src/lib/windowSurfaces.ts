// The parts of a page that it draws on a window of its own: every element
// marked `data-qs-surface` (a card, a panel, a menu, a tip). On a screen
// without a compositor, see-through pixels show black, so the window shows
// only these parts; this follower tells the shell where they are whenever
// they come, go, move or change size.

import { setWindowShape, type WindowSurface } from '../bridge';

/** Spread into an element that is a surface. */
export const surface = { 'data-qs-surface': '' } as const;

const SELECTOR = '[data-qs-surface]';

function surfacesNow(): WindowSurface[] {
  return [...document.querySelectorAll<HTMLElement>(SELECTOR)].flatMap((element) => {
    const box = element.getBoundingClientRect();
    if (box.width <= 0 || box.height <= 0) return [];
    const x = Math.floor(box.left);
    const y = Math.floor(box.top);
    return [
      {
        x,
        y,
        width: Math.ceil(box.right) - x,
        height: Math.ceil(box.bottom) - y,
        radius: parseFloat(getComputedStyle(element).borderTopLeftRadius) || 0,
      },
    ];
  });
}

/** Keeps the window shaped to the page's surfaces until the returned function stops it. */
export function followWindowSurfaces(): () => void {
  let sent = '';
  let pending: ReturnType<typeof setTimeout> | undefined;
  const send = () => {
    pending = undefined;
    const surfaces = surfacesNow();
    const text = JSON.stringify(surfaces);
    if (text === sent) return;
    sent = text;
    setWindowShape(surfaces).catch((error: unknown) =>
      console.error('Failed to shape the window:', error),
    );
  };
  // Many changes of one turn make one measurement.
  const soon = () => {
    pending ??= setTimeout(send, 0);
  };
  // Not in every page environment (jsdom has none).
  const sizes = typeof ResizeObserver === 'function' ? new ResizeObserver(soon) : null;
  const watchSurfaces = () => {
    sizes?.disconnect();
    document.querySelectorAll(SELECTOR).forEach((element) => sizes?.observe(element));
  };
  const changes = new MutationObserver(() => {
    watchSurfaces();
    soon();
  });
  changes.observe(document.body, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ['style', 'class'],
  });
  // A slide or fade ends where the surface stays.
  const events = ['resize', 'animationend', 'transitionend'] as const;
  events.forEach((name) => window.addEventListener(name, soon, true));
  document.documentElement.dataset.windowShape = '';
  watchSurfaces();
  send();
  return () => {
    delete document.documentElement.dataset.windowShape;
    clearTimeout(pending);
    changes.disconnect();
    sizes?.disconnect();
    events.forEach((name) => window.removeEventListener(name, soon, true));
    setWindowShape(null).catch((error: unknown) =>
      console.error('Failed to shape the window:', error),
    );
  };
}
