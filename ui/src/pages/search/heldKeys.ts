// The keys held down on the overlay's page. A key still down when the window
// goes away (Esc, or Enter on a palette command) has its release handled by a
// window that is gone, and the web view then drops the first key typed into
// the next showing: whatever takes the window away waits for the keys to
// come up first.

const held = new Set<string>();
let waiting: (() => void)[] = [];
// A release that never comes (the key went down elsewhere) holds nothing up for long.
const LONGEST_WAIT_MS = 1000;

function runWaiting(): void {
  if (held.size > 0) return;
  const ready = waiting;
  waiting = [];
  ready.forEach((run) => run());
}

// Keys of a keyboard only: the shell's own key of no meaning has no code.
window.addEventListener('keydown', (event) => event.code && held.add(event.code), true);
window.addEventListener(
  'keyup',
  (event) => {
    held.delete(event.code);
    runWaiting();
  },
  true,
);

/** Resolves once no key is held down on the page (at once when none is). */
export function keysReleased(): Promise<void> {
  if (held.size === 0) return Promise.resolve();
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      waiting = waiting.filter((run) => run !== done);
      resolve();
    };
    const timer = setTimeout(done, LONGEST_WAIT_MS);
    waiting.push(done);
  });
}
